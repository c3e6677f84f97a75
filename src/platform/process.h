// Child processes: launch a program with inherited standard streams and wait for it.
#pragma once

#include <string>
#include <vector>

#include "platform/errors.h"

namespace velmora::platform {

// Runs `program` (a path, not searched in PATH) with `args`, the standard streams and the
// environment inherited, no console window on Windows, and waits without limit for it to end.
// Returns its exit status (128 + signal number when a POSIX signal ended it), or the system
// error when it could not be launched or waited for.
IoResult<int> run_and_wait(const std::string& program, const std::vector<std::string>& args);

// Returns the Windows command line for `program` and `args` under the MSVC quoting rules: the
// program in double quotes, each argument quoted only when it needs to be. Portable so it can
// be tested anywhere; used by the Windows implementation.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace velmora::platform

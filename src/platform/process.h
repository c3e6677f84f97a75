// Child processes: launch a program with inherited standard streams and wait for it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace velmora::platform {

// Runs `program` (a path, not searched in PATH) with `args`, the standard streams and the
// environment inherited, no console window on Windows, and waits without limit for it to end.
// Returns its exit status (128 + signal number when a POSIX signal ended it), or the system
// error when it could not be launched or waited for.
IoResult<int> run_and_wait(const std::string& program, const std::vector<std::string>& args);

// Like run_and_wait, but waits at most `limit`: returns nullopt when the program was still
// running then, after ending it (killed, then reaped; whatever it started itself keeps running).
IoResult<std::optional<int>> run_and_wait_for(const std::string& program,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit);

// Returns the Windows command line for `program` and `args` under the MSVC quoting rules: the
// program in double quotes, each argument quoted only when it needs to be. Portable so it can
// be tested anywhere; used by the Windows implementation.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace velmora::platform

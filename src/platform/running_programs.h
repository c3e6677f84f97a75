// Which programs are running: enough to leave alone a folder a running program was started from.
#pragma once

#include <filesystem>

namespace velmora::platform {

// True when a running process of this user was started from a program file inside `folder`, or
// when that cannot be ruled out (the process list cannot be read), so that a caller keeps what
// may be in use.
bool program_running_from(const std::filesystem::path& folder);

}  // namespace velmora::platform

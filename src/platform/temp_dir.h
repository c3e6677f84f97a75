// The folder where the installer keeps its own files between runs.
#pragma once

#include <filesystem>

#include "platform/errors.h"

namespace velmora::platform {

// Returns the installer's temporary folder, creating it when missing. On Windows this is the
// user's temporary directory itself, which is private to the user. On POSIX the temporary
// directory is shared by all users, so this is "velmora-<uid>" inside it, created with mode
// 0700; an existing entry of that name that is not a directory owned by us, or that others can
// write to, is refused with an IoError that says so.
IoResult<std::filesystem::path> installer_temp_dir();

}  // namespace velmora::platform

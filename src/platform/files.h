// Whole-file comparisons and replacements on the host file system.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace velmora::platform {

// True when `path` is a regular file holding exactly `bytes`; false when it is missing,
// unreadable or different (the size is compared before any byte is read).
bool file_has_content(const std::filesystem::path& path, std::span<const unsigned char> bytes);

// Writes `bytes` under a temporary name beside `path` and renames it into place, so `path`
// never holds a partial file. `executable` makes it runnable by its owner (POSIX). Fails with
// the system's error; the temporary file is removed on failure.
IoResult<void> replace_file(const std::filesystem::path& path, std::span<const unsigned char> bytes,
                            bool executable);

}  // namespace velmora::platform

namespace velmora::platform {

// Returns the path as UTF-8 text; parts that are not valid Unicode become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace velmora::platform

namespace velmora::platform {

// True when the host can open the named object for attribute access, a file or a directory
// alike; an object locked by another process counts as existing. Any other failure (missing,
// access denied, malformed name) counts as not existing. The text is used exactly as given.
bool path_exists(const std::string& path);

}  // namespace velmora::platform

namespace velmora::platform {

// True when users other than the owner may read the file (POSIX group or other read bits);
// false on Windows, whose per-user profile folders are not shared this way, and when the file's
// mode cannot be read.
bool others_can_read(const std::filesystem::path& path);

// The host path for UTF-8 text, through one conversion on every platform: UTF-16 on Windows
// (never the ANSI code page), the bytes as given on POSIX.
std::filesystem::path path_from_text(std::string_view text);

// Returns `error` with the path in front of its text ("PATH: text"), so that a failure to
// create or replace a file says which one.
IoError path_error(const std::filesystem::path& path, IoError error);

// Creates `folder` and its missing parents. Fails with the system's error or with "not a
// folder", naming the folder either way.
IoResult<void> create_folders(const std::filesystem::path& folder);

// True when `error` says another program holds the file open so that it cannot be replaced (a
// running executable or a loaded library on Windows, a busy text file on POSIX).
bool file_in_use(const IoError& error);

// Sets the modification time of the file at `path` (not a symbolic link's own) to now, also
// while other programs read it. Fails with the system's error, naming the path.
IoResult<void> set_modified_now(const std::filesystem::path& path);

}  // namespace velmora::platform

/*
 * Finds the folder for the current user below the system's temporary directory, making it if
 * needed. The path is checked after mkdir() whether the folder is new or was already there, so a
 * found entry has to pass the same tests as a fresh one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/temp_dir.h"

namespace velmora::platform {
namespace {

std::filesystem::path system_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty or relative TMPDIR is ignored, as a relative one would change meaning with the
  // working directory.
  if (tmpdir != nullptr && tmpdir[0] == '/') return tmpdir;
  return "/tmp";
}

// Refuses anything that another user could have planted or can change.
IoResult<void> check_private(const std::filesystem::path& dir) {
  struct stat info {};
  // lstat() does not follow a symbolic link, so a link to a directory fails the directory test
  // below.
  if (lstat(dir.c_str(), &info) != 0) return tl::unexpected(last_io_error());
  if (!S_ISDIR(info.st_mode)) {
    return tl::unexpected(io_error(dir.string() + " exists but is not a directory"));
  }
  if (info.st_uid != geteuid()) {
    return tl::unexpected(io_error(dir.string() + " belongs to another user"));
  }
  // Only write access for group or others is refused: mode 0755 passes, 0775 does not.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return tl::unexpected(io_error(dir.string() + " is writable by other users"));
  }
  return {};
}

}  // namespace

IoResult<std::filesystem::path> installer_temp_dir() {
  const std::filesystem::path dir =
      system_temp_dir() / ("velmora-" + std::to_string(static_cast<unsigned long>(geteuid())));
  // EEXIST is the normal case on later runs and goes on to the check.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return tl::unexpected(path_error(dir, last_io_error()));
  }
  if (auto checked = check_private(dir); !checked) return tl::unexpected(checked.error());
  return dir;
}

}  // namespace velmora::platform

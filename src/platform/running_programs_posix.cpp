#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/running_programs.h"

namespace velmora::platform {

bool program_running_from(const std::filesystem::path& folder) {
  std::error_code ec;
  // The links in /proc name the program by its resolved path.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return true;
  const std::string prefix = resolved.native() + "/";
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return true;
  bool running = false;
  bool any_read = false;
  while (const dirent* entry = ::readdir(processes)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    char target[4096];
    const std::string link = "/proc/" + name + "/exe";
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    // Other users' processes cannot be read; they cannot run from a folder private to this user.
    if (length <= 0) continue;
    any_read = true;
    // A program file deleted since it started reads "<path> (deleted)": the prefix still holds.
    if (std::string_view(target, static_cast<std::size_t>(length)).starts_with(prefix)) {
      running = true;
      break;
    }
  }
  ::closedir(processes);
  // Not even this process could be read: /proc tells nothing here.
  return running || !any_read;
}

}  // namespace velmora::platform

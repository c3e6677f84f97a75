#include "packages/stale_files.h"

#include <algorithm>
#include <system_error>

namespace velmora::packages {
namespace {

namespace fs = std::filesystem;

// True when `path` is a regular file itself (not a link to one) last modified `unused_for` or
// more before `now`.
bool unused_file(const fs::path& path, fs::file_time_type::duration unused_for,
                 fs::file_time_type now) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  const auto modified = fs::last_write_time(path, ec);
  return !ec && now - modified >= unused_for;
}

}  // namespace

void remove_stale_files(const fs::path& dir,
                        const std::function<bool(std::string_view name)>& in_family,
                        const std::vector<std::string>& offered,
                        fs::file_time_type::duration unused_for, fs::file_time_type now) {
  // Names first, removals after: removing while the folder is being read may skip entries.
  std::vector<fs::path> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto text = it->path().filename().u8string();
    const std::string name(text.begin(), text.end());
    if (in_family(name) && std::find(offered.begin(), offered.end(), name) == offered.end()) {
      candidates.push_back(it->path());
    }
  }
  for (const fs::path& path : candidates) {
    // Looked at just before the removal: a run that marks the file used a moment earlier keeps it.
    if (!unused_file(path, unused_for, now)) continue;
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

}  // namespace velmora::packages

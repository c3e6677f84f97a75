// Whole package files of versions the server no longer offers: kept for reuse, they would
// otherwise stay in the download folder for good, a station's growing by each WebView release.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::packages {

// Removes from `dir` the whole package files of one family that are not on offer: each regular
// file whose name `in_family` accepts and is not among `offered`, unless it was modified (written,
// or marked used with platform::set_modified_now) less than `unused_for` before `now`, since
// another run may have chosen it and not yet opened it. Anything else stays (symbolic links,
// folders, partial downloads, other names), as does a file that cannot be removed (on Windows one
// another program reads): this only tidies up.
void remove_stale_files(const std::filesystem::path& dir,
                        const std::function<bool(std::string_view name)>& in_family,
                        const std::vector<std::string>& offered,
                        std::filesystem::file_time_type::duration unused_for,
                        std::filesystem::file_time_type now);

}  // namespace velmora::packages

// Partial downloads of package versions the server no longer offers: left by cut-short runs,
// they would otherwise stay in the download folder for good.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::packages {

// A package file the server offers now: its host file name and its address.
struct OfferedFile {
  std::string name;
  std::string url;
};

// Removes from `dir` the partial downloads of one family of package files that are not on
// offer: each "<name>.partial" and its record "<name>.partial.validator" whose <name>
// `in_family` accepts, unless <name> is an offered file's and the record names that file's
// address. Anything else stays, as does a partial file being written (by any run) and whatever
// cannot be removed: this only tidies up.
void remove_stale_partials(const std::filesystem::path& dir,
                           const std::function<bool(std::string_view name)>& in_family,
                           const std::vector<OfferedFile>& offered);

}  // namespace velmora::packages

#include "packages/stale_partials.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "packages/resume.h"
#include "packages/webrequest.h"
#include "platform/byte_source.h"
#include "platform/file_sink.h"

namespace velmora::packages {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPartialEnd = ".partial";
constexpr std::string_view kRecordEnd = ".partial.validator";
// A record is two short lines; anything longer is none of ours.
constexpr std::uint64_t kRecordLimit = 16 * 1024;

// The address in the partial record at `path`; nullopt when it is missing or unreadable.
std::optional<std::string> recorded_url(const fs::path& path) {
  const auto text = platform::read_small_file(path, kRecordLimit);
  if (!text) return std::nullopt;
  const auto record = parse_partial_record(*text);
  if (!record) return std::nullopt;
  return record->url;
}

// The package file name a partial file or record stands for; nullopt for any other name.
std::optional<std::string> package_name_of(const std::string& name) {
  for (const std::string_view end : {kRecordEnd, kPartialEnd}) {
    if (name.size() > end.size() && name.ends_with(end)) {
      return name.substr(0, name.size() - end.size());
    }
  }
  return std::nullopt;
}

}  // namespace

void remove_stale_partials(const fs::path& dir,
                           const std::function<bool(std::string_view name)>& in_family,
                           const std::vector<OfferedFile>& offered) {
  // Names first, removals after: removing while the folder is being read may skip entries.
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    // Names that are not valid text are not the installer's.
    const auto text = it->path().filename().u8string();
    const auto name = package_name_of(std::string(text.begin(), text.end()));
    if (name && in_family(*name)) names.insert(*name);
  }
  for (const std::string& name : names) {
    const fs::path host_path = dir / fs::path(std::u8string(name.begin(), name.end()));
    const fs::path record = partial_record_path(host_path);
    const auto current = std::find_if(offered.begin(), offered.end(),
                                      [&](const OfferedFile& file) { return file.name == name; });
    if (current != offered.end() && recorded_url(record) == current->url) continue;
    platform::FileSink::remove_partial(host_path, record);
  }
}

}  // namespace velmora::packages

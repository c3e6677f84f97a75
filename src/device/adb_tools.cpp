#include "device/adb_tools.h"

#include <system_error>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/temp_dir.h"

namespace velmora::device {

platform::IoResult<std::filesystem::path> deploy_files(const std::filesystem::path& folder,
                                                       std::span<const EmbeddedFile> files) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return tl::unexpected(platform::io_error_from_code(ec.value()));
  if (!std::filesystem::is_directory(folder, ec)) {
    return tl::unexpected(platform::io_error(platform::path_text(folder) + " is not a folder"));
  }
  bool first = true;
  for (const EmbeddedFile& file : files) {
    const std::filesystem::path target = folder / std::filesystem::path(file.name);
    // A file left missing, truncated or altered by an earlier run is repaired here.
    if (!platform::file_has_content(target, file.bytes)) {
      if (auto written = platform::replace_file(target, file.bytes, first); !written) {
        return tl::unexpected(written.error());
      }
    }
    first = false;
  }
  if (files.empty()) return tl::unexpected(platform::io_error("no ADB tool files are carried"));
  return folder / std::filesystem::path(files.front().name);
}

platform::IoResult<std::string> deploy_adb_tools() {
  auto base = platform::installer_temp_dir();
  if (!base) return tl::unexpected(base.error());
  auto tool = deploy_files(*base / kToolFolderName, carried_adb_tools());
  if (!tool) return tl::unexpected(tool.error());
  return platform::path_text(*tool);
}

}  // namespace velmora::device

namespace velmora::device {

bool carries_test_bundle() {
  return VELMORA_TEST_BUNDLE_CARRIED != 0;
}

}  // namespace velmora::device

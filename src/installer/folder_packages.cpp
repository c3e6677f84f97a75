#include "installer/folder_packages.h"

#include "packages/package_layout.h"
#include "packages/webrequest.h"
#include "platform/files.h"
#include "tasks/tasks.h"

namespace velmora::installer {

Result<std::unique_ptr<FolderPackages>> FolderPackages::open(std::string folder,
                                                             packages::SignerPinning pinning) {
  auto reader = packages::FolderReader::open(std::move(folder));
  if (!reader) return fail(std::move(reader.error()));
  return std::unique_ptr<FolderPackages>(
      new FolderPackages(std::move(*reader), std::move(pinning)));
}

std::string FolderPackages::layout_path(std::string_view url) {
  // The tasks name packages by their address on the server; the folder keeps the server's layout
  // below its base address, whichever server the folder was saved from.
  return packages::layout_path_of(url, packages::package_server_base()).value_or(std::string(url));
}

Result<std::uint32_t> FolderPackages::offered_webview_version() {
  return folder_.webview_version();
}

Result<std::string> FolderPackages::offered_app_version(std::string_view app_folder) {
  return folder_.app_version(layout_path(app_folder));
}

Result<JudgedPackage> FolderPackages::provide_file(const std::string& url,
                                                   const std::filesystem::path& host_path,
                                                   const std::function<Result<void>()>& /*fetch*/) {
  const std::string path = layout_path(url);
  // The copy is what was checked against the index, what is judged and what will be pushed.
  return judge_.provide(path, folder_file_text(path), host_path, [&]() -> Result<void> {
    return tasks::run_with_bar(tasks::new_byte_bar(1), [&](term::ByteBar& bar) {
      return folder_.copy_checked(path, host_path, bar);
    });
  });
}

std::string FolderPackages::folder_file_text(std::string_view path) const {
  if (!packages::is_portable_path(path)) return std::string(path);
  return platform::path_text(
      packages::host_path_in(platform::path_from_text(folder_.folder_text()), path));
}

record::PackageOrigin FolderPackages::origin() const {
  const auto& index = folder_.index();
  return {record::PackageOrigin::Kind::Folder, folder_.folder_text(), index.saved, index.server};
}

}  // namespace velmora::installer

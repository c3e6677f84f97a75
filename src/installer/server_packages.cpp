#include "installer/server_packages.h"

#include "packages/remote_version.h"
#include "packages/webrequest.h"

namespace velmora::installer {

Result<std::uint32_t> ServerPackages::offered_webview_version() {
  return webview_versions_.run(0, [] { return packages::fetch_remote_webview_version(); });
}

Result<std::string> ServerPackages::offered_app_version(std::string_view app_folder) {
  return app_versions_.run(std::string(app_folder),
                           [app_folder] { return packages::fetch_remote_app_version(app_folder); });
}

Result<JudgedPackage> ServerPackages::provide_file(const std::string& url,
                                                   const std::filesystem::path& host_path,
                                                   const std::function<Result<void>()>& fetch) {
  // Judged after the fetch's checksum, on the bytes that will be pushed, fresh or kept.
  return judge_.provide(url, url, host_path, fetch);
}

record::PackageOrigin ServerPackages::origin() const {
  return {record::PackageOrigin::Kind::Server, packages::package_server_base(), {}, {}};
}

}  // namespace velmora::installer

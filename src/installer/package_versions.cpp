#include "installer/package_versions.h"

#include "installer/package_tasks.h"
#include "util/package.h"

namespace velmora::installer {
namespace {

std::optional<std::string> version_of(const adb::DeviceHandle& device, std::string_view package) {
  auto installed = util::get_installed_package(device, package);
  if (!installed) return std::nullopt;
  return std::move(installed->version_name);
}

}  // namespace

PackageVersions read_package_versions(const adb::DeviceHandle& device,
                                      std::string_view app_package) {
  return {version_of(device, app_package), version_of(device, kWebviewPackage)};
}

}  // namespace velmora::installer

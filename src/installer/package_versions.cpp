#include "installer/package_versions.h"

#include "adbext/installed_package.h"
#include "installer/package_tasks.h"

namespace velmora::installer {
namespace {

std::optional<std::string> version_of(const adb::DeviceHandle& device, std::string_view package) {
  auto installed = adbext::get_installed_package(device, package);
  if (!installed) return std::nullopt;
  return std::move(installed->version_name);
}

}  // namespace

PackageVersions read_package_versions(const adb::DeviceHandle& device,
                                      std::string_view app_package) {
  return {version_of(device, app_package), version_of(device, kWebviewPackage)};
}

}  // namespace velmora::installer

#include "installer/epaper_installer.h"

#include "adbext/shell.h"
#include "device/identify.h"
#include "installer/maintenance.h"
#include "installer/sequence.h"
#include "packages/package_layout.h"
#include "packages/webrequest.h"

namespace velmora::installer {
namespace {

// A display's run needs the run's package source, made with the run's pins: without one, no
// package is fetched with pins nobody decided on.
InstallerError no_package_source() {
  return InstallerError(adb::AdbError::local("no package source was set for this display"));
}

}  // namespace

EpaperInstaller::EpaperInstaller(adb::DeviceHandle device, device::DeviceInfo info)
    : device_info_(std::move(info)), device_(std::move(device)) {
  set_beta(false);
}

AppChannel app_channel(bool beta) {
  AppChannel channel{std::string(kBaseAppPackage),
                     packages::package_server_base() + "/" + packages::app_folder_path(beta)};
  if (beta) channel.package += ".beta";
  return channel;
}

void EpaperInstaller::set_beta(bool beta) {
  beta_ = beta;
  AppChannel channel = app_channel(beta);
  app_folder_ = std::move(channel.folder);
  app_package_ = std::move(channel.package);
}

Result<bool> EpaperInstaller::is_app_device_owner() const {
  auto owner = adbext::get_device_owner(device_);
  if (!owner) return fail(std::move(owner.error()));
  return owner->has_value() && (*owner)->package == app_package_;
}

Result<SequenceReport> EpaperInstaller::install(const args::InstallOptions& options) {
  if (packages_ == nullptr) return fail(no_package_source());
  return run_sequence(
      SequenceContext{device_, app_package_, app_folder_, beta_, *packages_, stop_requested_},
      options, [this] { return is_app_device_owner(); });
}

void EpaperInstaller::set_package_source(PackageSource& packages) {
  packages_ = &packages;
}

Result<std::optional<std::string>> EpaperInstaller::check_provisioned() const {
  return installer::check_provisioned(device_, app_package_, beta_);
}

Result<SequenceReport> EpaperInstaller::update() {
  if (packages_ == nullptr) return fail(no_package_source());
  return run_maintenance_sequence(
      SequenceContext{device_, app_package_, app_folder_, beta_, *packages_, stop_requested_});
}

void EpaperInstaller::set_stop_check(std::function<bool()> stop_requested) {
  stop_requested_ = std::move(stop_requested);
}

Result<std::unique_ptr<DeviceInstaller>> check_support(adb::DeviceHandle device,
                                                       device::DeviceInfo info) {
  if (!device::is_supported(info)) {
    return fail(InstallerError::installer_not_found(std::move(info.vendor), std::move(info.model),
                                                    std::move(info.android_version)));
  }
  return std::make_unique<EpaperInstaller>(std::move(device), std::move(info));
}

}  // namespace velmora::installer

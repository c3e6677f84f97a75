// The installer for the supported e-paper displays, and the support check that creates it.
#pragma once

#include <memory>
#include <string>

#include "adb/device_handle.h"
#include "installer/device_installer.h"

namespace velmora::installer {

// The app's base package; also the namespace of its main activity and device-owner receiver.
inline constexpr std::string_view kBaseAppPackage = "io.velmora.epaper";

// The app package and its package server folder, as the beta switch chooses them.
struct AppChannel {
  std::string package;
  std::string folder;
};

// The app channel for the beta switch `beta`.
AppChannel app_channel(bool beta);

class EpaperInstaller final : public DeviceInstaller {
 public:
  // Takes over the device handle and its information; beta off.
  EpaperInstaller(adb::DeviceHandle device, device::DeviceInfo info);

  void set_beta(bool beta) override;
  const device::DeviceInfo& device_info() const override { return device_info_; }
  Result<bool> is_app_device_owner() const override;
  Result<SequenceReport> install(const args::InstallOptions& options) override;
  Result<std::optional<std::string>> check_provisioned() const override;
  Result<SequenceReport> update() override;
  void set_stop_check(std::function<bool()> stop_requested) override;
  void set_package_source(PackageSource& packages) override;

  // The app package name and package server folder as the beta switch has set them.
  const std::string& app_package() const override { return app_package_; }
  const std::string& app_folder() const { return app_folder_; }
  bool beta() const { return beta_; }

 private:
  device::DeviceInfo device_info_;
  std::string app_folder_;
  std::string app_package_;
  adb::DeviceHandle device_;
  bool beta_ = false;
  std::function<bool()> stop_requested_;
  // The run's source (set_package_source); install and update fail without one.
  PackageSource* packages_ = nullptr;
};

// Creates the installer object for a supported device; an unsupported one releases the handle
// and fails with InstallerNotFound carrying vendor, model and Android version.
Result<std::unique_ptr<DeviceInstaller>> check_support(adb::DeviceHandle device,
                                                       device::DeviceInfo info);

}  // namespace velmora::installer

// An installer object that touches no display, for tests of the code that drives installers: it
// answers from the identity it was given and reports an empty, successful task list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "installer/device_installer.h"

namespace velmora::testing {

class FakeInstaller final : public installer::DeviceInstaller {
 public:
  explicit FakeInstaller(device::DeviceInfo info) : info_(std::move(info)) {}
  void set_beta(bool beta) override {
    package_ = beta ? "io.velmora.epaper.beta" : "io.velmora.epaper";
  }
  const device::DeviceInfo& device_info() const override { return info_; }
  Result<bool> is_app_device_owner() const override { return false; }
  const std::string& app_package() const override { return package_; }
  Result<installer::SequenceReport> install(const args::InstallOptions&) override {
    return installer::SequenceReport{};
  }
  Result<std::optional<std::string>> check_provisioned() const override { return std::nullopt; }
  Result<installer::SequenceReport> update() override { return installer::SequenceReport{}; }
  void set_stop_check(std::function<bool()>) override {}
  void set_package_source(installer::PackageSource&) override {}

 private:
  device::DeviceInfo info_;
  std::string package_ = "io.velmora.epaper";
};

}  // namespace velmora::testing

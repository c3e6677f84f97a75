// The installer object: one supported device from the support check to the end of the run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "args/options.h"
#include "device/device_info.h"
#include "error/error.h"
#include "installer/package_source.h"
#include "installer/sequence.h"

namespace velmora::installer {

class DeviceInstaller {
 public:
  virtual ~DeviceInstaller() = default;

  // Applies the beta switch: package name and package server folder follow it.
  virtual void set_beta(bool beta) = 0;
  // The identity read when the device was identified.
  virtual const device::DeviceInfo& device_info() const = 0;
  // True when the device owner is set and its package is the current app package; fails on a
  // transport error.
  virtual Result<bool> is_app_device_owner() const = 0;
  // The app package name as the beta switch has set it.
  virtual const std::string& app_package() const = 0;
  // Runs the installation sequence and returns how each task reached ended. Returns an error only
  // from its first step (the device-owner query), or when no package source was set; a failing
  // task is in the report.
  virtual Result<SequenceReport> install(const args::InstallOptions& options) = 0;
  // The line for a display a maintenance run leaves alone ("not provisioned yet (...), run
  // without --update"), or nullopt when it is provisioned for the current app package (see
  // installer/maintenance.h). Changes nothing; fails on a transport error.
  virtual Result<std::optional<std::string>> check_provisioned() const = 0;
  // Runs the maintenance sequence (--update) and returns how each task reached ended; never an
  // error of its own but a missing package source, a failing task is in the report. Does not ask
  // check_provisioned() itself.
  virtual Result<SequenceReport> update() = 0;
  // Sets what install() and update() ask before each task; true ends the run there
  // (SequenceReport::stopped).
  virtual void set_stop_check(std::function<bool()> stop_requested) = 0;
  // Sets where install() takes packages and versions on offer from: the run's source, shared
  // with its other displays, which must outlive the installer. Without it, install() and update()
  // fail: a source is always made with the run's decided pins.
  virtual void set_package_source(PackageSource& packages) = 0;
};

}  // namespace velmora::installer

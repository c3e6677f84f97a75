// The installation sequence: the fixed task table run one line at a time.
#pragma once

#include <functional>
#include <string>

#include "adb/device_handle.h"
#include "args/options.h"
#include "error.h"

namespace velmora::installer {

// What the sequence works on, as the installer object holds it (beta already applied).
struct SequenceContext {
  const adb::DeviceHandle& device;
  const std::string& app_package;
  const std::string& app_folder;
  bool beta;
};

// Asks whether the app is the device owner (once, before any task), then runs the tasks in
// order. Returns only that query's error; a failing task ends the process.
Result<void> run_sequence(const SequenceContext& context, const args::InstallOptions& options,
                          const std::function<Result<bool>()>& is_app_device_owner);

}  // namespace velmora::installer

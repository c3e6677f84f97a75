// The installation sequence: the fixed task table run one line at a time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adb/device_handle.h"
#include "args/options.h"
#include "error/error.h"
#include "installer/package_source.h"
#include "packages/signer_check.h"

namespace velmora::installer {

// What the sequence works on, as the installer object holds it (beta already applied).
struct SequenceContext {
  const adb::DeviceHandle& device;
  const std::string& app_package;
  const std::string& app_folder;
  bool beta;
  // The run's packages and versions on offer, shared with its other displays.
  PackageSource& packages;
  // Asked before each task; true ends the run there (several-device runs stopping in good order).
  std::function<bool()> stop_requested = {};
};

// The start texts of the two update tasks, by which a report tells what a run changed.
inline constexpr std::string_view kUpdateWebviewText = "Updating trichrome";
inline constexpr std::string_view kUpdateAppText = "Updating app";

enum class TaskOutcome { Done, Skipped, Failed };

// One task of a run as it ended: its start text, how it ended, how long it took (downloads for
// an update count towards that update), and for a failure the error.
struct TaskReport {
  std::string text;
  TaskOutcome outcome = TaskOutcome::Done;
  std::chrono::milliseconds duration{0};
  std::optional<InstallerError> error;
};

// A package file the run installed on the display (its host file name) and its signers.
struct InstalledPackage {
  std::string file;
  packages::SignerVerdict signers;
};

// The tasks a run reached, in order; the sequence stops at the first failure, which is the last
// entry. Tasks the options or the device made unnecessary are listed as skipped.
struct SequenceReport {
  std::vector<TaskReport> tasks;
  // The package files installed, in the order they were installed.
  std::vector<InstalledPackage> installed;
  // True when a stop request ended the run between two tasks; the tasks after are not listed.
  bool stopped = false;

  // The failing task's report, or null when every task reached was done or skipped.
  const TaskReport* failure() const;
};

// Asks whether the app is the device owner (once, before any task), then runs the tasks in
// order until one fails. Returns that query's error; a failing task is in the report.
Result<SequenceReport> run_sequence(const SequenceContext& context,
                                    const args::InstallOptions& options,
                                    const std::function<Result<bool>()>& is_app_device_owner);

// The maintenance run of a provisioned display, with the context's app package and beta switch:
// stop the legacy app, the WebView check and update (and the default WebView), the app's version
// check and update, permissions, the device-owner check (the app must already be the owner:
// another owner, or none, fails the task and is left as it is; skipped for the beta app, which is
// never made the owner) and the app start. Language, time, tethering, boot logo, app settings and
// mode files are left alone. Runs until a task fails; the report lists the tasks reached.
SequenceReport run_maintenance_sequence(const SequenceContext& context);

}  // namespace velmora::installer

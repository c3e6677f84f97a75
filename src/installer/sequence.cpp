#include "installer/sequence.h"

#include <vector>

#include "installer/locale_time.h"
#include "installer/package_tasks.h"
#include "installer/provisioning.h"
#include "installer/tethering_logo.h"
#include "platform/files.h"
#include "tasks/tasks.h"

namespace velmora::installer {
namespace {

struct TaskLine {
  term::Emoji prefix;
  std::string_view start, success, failure;
};

// Every prefix falls back to an empty text.
constexpr TaskLine kStopLegacy{
    {"\xF0\x9F\x9B\x91", ""}, "Stopping Papyrix", "Papyrix stopped", "Can't stop Papyrix"};
constexpr TaskLine kCheckWebview{{"\xF0\x9F\x8C\x8D", ""},
                                 "Checking webview version",
                                 "Webview up-to-date",
                                 "Can't check webview version"};
constexpr TaskLine kUpdateWebview{{"\xE2\xAC\x86\xEF\xB8\x8F", ""},
                                  kUpdateWebviewText,
                                  "Webview updated",
                                  "Can't update webview"};
constexpr TaskLine kDefaultWebview{{"\xF0\x9F\x8C\x90", ""},
                                   "Setting default webview",
                                   "Default webview updated",
                                   "Can't set default webview"};
constexpr TaskLine kLanguage{{"\xF0\x9F\x88\xAF", ""},
                             "Setting language settings",
                             "Language settings updated",
                             "Can't set language settings"};
constexpr TaskLine kTime{{"\xE2\x8F\xB0", ""},
                         "Setting time settings",
                         "Time settings updated",
                         "Can't set time settings"};
constexpr TaskLine kTethering{{"\xF0\x9F\x9B\x9C", ""},
                              "Setting tethering configuration",
                              "Tethering updated",
                              "Can't configure tethering"};
constexpr TaskLine kBootLogo{{"\xE2\xAC\x87\xEF\xB8\x8F", ""},
                             "Configuring boot logo",
                             "Boot logo configured",
                             "Can't configure boot logo"};
constexpr TaskLine kAppSettings{{"\xE2\x9A\x99\xEF\xB8\x8F", ""},
                                "Configuring app settings",
                                "App settings configured",
                                "Can't configure app settings"};
constexpr TaskLine kAppMode{{"\xE2\x9A\x99\xEF\xB8\x8F", ""},
                            "Configuring app mode",
                            "App mode configured",
                            "Can't configure app mode"};
constexpr TaskLine kCheckApp{
    {"\xF0\x9F\x93\xB2", ""}, "Checking app version", "App up-to-date", "Can't check app version"};
// The only prefix with a trailing blank.
constexpr TaskLine kUpdateApp{
    {"\xE2\xAC\x86\xEF\xB8\x8F ", ""}, kUpdateAppText, "App updated", "Can't update app"};
constexpr TaskLine kPermissions{{"\xF0\x9F\xAA\xAA", ""},
                                "Granting permissions",
                                "Permissions granted",
                                "Can't grant permissions"};
constexpr TaskLine kDeviceOwner{{"\xF0\x9F\xAA\xAA", ""},
                                "Setting app as device owner",
                                "App is device owner",
                                "Can't make app device owner"};
constexpr TaskLine kCheckOwner{{"\xF0\x9F\xAA\xAA", ""},
                               "Checking device owner",
                               "App is device owner",
                               "Device owner is not the app"};
constexpr TaskLine kStartApp{{"\xF0\x9F\x9B\x91", ""},
                             "Starting Epaper app",
                             "Epaper app started",
                             "Can't start Epaper app"};

using Clock = std::chrono::steady_clock;

// Runs the task lines and writes down how each one ended.
class Recorder {
 public:
  Recorder(SequenceReport& report, const std::function<bool()>& stop_requested)
      : report_(report), stop_requested_(stop_requested) {}

  // Runs `work(spinner)` under a new task line built from `line` and returns its result; the
  // task's time counts from `started` (earlier when a download belongs to the task). A stop
  // requested before the task ends the run here: no line, nothing written down but the stop.
  template <class Work>
  auto run(const TaskLine& line, Work&& work, Clock::time_point started = Clock::now()) {
    using Outcome = decltype(std::forward<Work>(work)(std::declval<term::SpinnerLine&>()));
    if (stop_here()) {
      // Only ends the table; the report says why.
      return Outcome(tl::unexpect, InstallerError(adb::AdbError::local("stopped")));
    }
    auto result = tasks::Task::create(line.prefix)
                      .with_start_message(line.start)
                      .with_success_message(std::string(line.success))
                      .with_failure_message(std::string(line.failure))
                      .run(std::forward<Work>(work));
    if (result) {
      add(line, TaskOutcome::Done, started, std::nullopt);
    } else {
      add(line, TaskOutcome::Failed, started, result.error());
    }
    return result;
  }

  // True when a stop has been requested: the run ends here, which the report says.
  bool stop_here() {
    if (!stop_requested_ || !stop_requested_()) return false;
    report_.stopped = true;
    return true;
  }

  // Writes down a task that failed before its line was shown (a download under a byte bar).
  void failed_before_line(const TaskLine& line, Clock::time_point started,
                          const InstallerError& error) {
    add(line, TaskOutcome::Failed, started, error);
  }

  // Writes down a package file installed on the display, by its host file's name.
  void installed(const JudgedPackage& package) {
    report_.installed.push_back(
        InstalledPackage{platform::path_text(package.path().filename()), package.signers()});
  }

  // Writes down a task the run did not need.
  void skipped(const TaskLine& line) {
    report_.tasks.push_back(TaskReport{std::string(line.start), TaskOutcome::Skipped, {}, {}});
  }

 private:
  void add(const TaskLine& line, TaskOutcome outcome, Clock::time_point started,
           std::optional<InstallerError> error) {
    const auto duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    report_.tasks.push_back(
        TaskReport{std::string(line.start), outcome, duration, std::move(error)});
  }

  SequenceReport& report_;
  const std::function<bool()>& stop_requested_;
};

// The WebView check and, when a version is offered, its files, update and default (tasks 2 to
// 5); false once a task has failed.
bool run_webview_tasks(const SequenceContext& context, Recorder& tasks) {
  const adb::DeviceHandle& device = context.device;
  const auto webview = tasks.run(kCheckWebview, [&](term::SpinnerLine& line) {
    return check_webview_version(device, context.packages, line);
  });
  if (!webview) return false;
  if (*webview) {
    const auto started = Clock::now();
    // A stop is also honoured before each download and each transfer: files that a stopping run
    // would not install are neither fetched nor sent. One under way finishes. Both files are
    // provided, and so judged by their signers, before either is sent: a refused one leaves
    // nothing of the update on the display.
    std::vector<JudgedPackage> host_files;
    for (const WebviewFile file : {WebviewFile::Library, WebviewFile::Webview}) {
      if (tasks.stop_here()) return false;
      auto host_file = download_webview_file(context.packages, **webview, file);
      if (!host_file) {
        tasks.failed_before_line(kUpdateWebview, started, host_file.error());
        return false;
      }
      host_files.push_back(std::move(*host_file));
    }
    std::vector<std::string> device_paths;
    for (const JudgedPackage& host_file : host_files) {
      if (tasks.stop_here()) return false;
      const auto device_path = push_package_file(device, host_file);
      if (!device_path) {
        tasks.failed_before_line(kUpdateWebview, started, device_path.error());
        return false;
      }
      device_paths.push_back(*device_path);
    }
    if (!tasks.run(
            kUpdateWebview,
            [&](term::SpinnerLine& line) {
              return update_webview(device, device_paths[0], device_paths[1], line);
            },
            started)) {
      return false;
    }
    for (const JudgedPackage& host_file : host_files) tasks.installed(host_file);
    if (!tasks.run(kDefaultWebview,
                   [&](term::SpinnerLine&) { return set_default_webview(device); })) {
      return false;
    }
  } else {
    tasks.skipped(kUpdateWebview);
    tasks.skipped(kDefaultWebview);
  }
  return true;
}

// The app's version check and, when a version is offered, its download and update (tasks 12 to
// 14); false once a task has failed.
bool run_app_update_tasks(const SequenceContext& context, Recorder& tasks) {
  const adb::DeviceHandle& device = context.device;
  const auto app_version = tasks.run(kCheckApp, [&](term::SpinnerLine& line) {
    return check_app_version(device, context.packages, context.app_folder, context.app_package,
                             line);
  });
  if (!app_version) return false;
  if (*app_version) {
    const auto started = Clock::now();
    if (tasks.stop_here()) return false;
    auto host_file =
        download_app(context.packages, context.app_folder, **app_version, context.beta);
    if (!host_file) {
      tasks.failed_before_line(kUpdateApp, started, host_file.error());
      return false;
    }
    if (!tasks.run(
            kUpdateApp, [&](term::SpinnerLine&) { return update_app(device, *host_file); },
            started)) {
      return false;
    }
    tasks.installed(*host_file);
  } else {
    tasks.skipped(kUpdateApp);
  }
  return true;
}

// Runs the task table; false once a task has failed (the report says which).
bool run_tasks(const SequenceContext& context, const args::InstallOptions& options,
               bool already_owner, Recorder& tasks) {
  const adb::DeviceHandle& device = context.device;

  if (!tasks.run(kStopLegacy, [&](term::SpinnerLine&) { return stop_legacy_app(device); })) {
    return false;
  }

  if (!run_webview_tasks(context, tasks)) return false;

  if (!tasks.run(kLanguage, [&](term::SpinnerLine&) { return configure_language(device); })) {
    return false;
  }
  if (!tasks.run(kTime, [&](term::SpinnerLine&) { return configure_time(device); })) return false;

  if (options.hotspot) {
    if (!tasks.run(kTethering, [&](term::SpinnerLine&) {
          return configure_tethering(device, *options.hotspot);
        })) {
      return false;
    }
  } else {
    tasks.skipped(kTethering);
  }
  if (options.boot_logo) {
    if (!tasks.run(kBootLogo, [&](term::SpinnerLine&) {
          return configure_boot_logo(device, context.app_package, *options.boot_logo);
        })) {
      return false;
    }
  } else {
    tasks.skipped(kBootLogo);
  }
  if (options.app_settings) {
    if (!tasks.run(kAppSettings, [&](term::SpinnerLine&) {
          return configure_app_settings(device, context.app_package, *options.app_settings);
        })) {
      return false;
    }
  } else {
    tasks.skipped(kAppSettings);
  }
  if (!tasks.run(kAppMode, [&](term::SpinnerLine&) {
        return configure_app_mode(device, context.app_package, options.mode);
      })) {
    return false;
  }

  if (!run_app_update_tasks(context, tasks)) return false;

  if (!tasks.run(kPermissions, [&](term::SpinnerLine&) {
        return grant_app_permissions(device, context.app_package);
      })) {
    return false;
  }
  if (!already_owner && !context.beta) {
    if (!tasks.run(kDeviceOwner, [&](term::SpinnerLine&) {
          return make_device_owner(device, context.app_package);
        })) {
      return false;
    }
  } else {
    tasks.skipped(kDeviceOwner);
  }
  return static_cast<bool>(tasks.run(
      kStartApp, [&](term::SpinnerLine&) { return start_app(device, context.app_package); }));
}

// The maintenance run's table: what keeps a provisioned display current, nothing that changes its
// settings; false once a task has failed.
bool run_maintenance_tasks(const SequenceContext& context, Recorder& tasks) {
  const adb::DeviceHandle& device = context.device;
  if (!tasks.run(kStopLegacy, [&](term::SpinnerLine&) { return stop_legacy_app(device); })) {
    return false;
  }
  if (!run_webview_tasks(context, tasks)) return false;
  if (!run_app_update_tasks(context, tasks)) return false;
  if (!tasks.run(kPermissions, [&](term::SpinnerLine&) {
        return grant_app_permissions(device, context.app_package);
      })) {
    return false;
  }
  // The beta app is never made the device owner, so there is nothing to check for it.
  if (!context.beta) {
    if (!tasks.run(kCheckOwner, [&](term::SpinnerLine&) {
          return check_app_still_device_owner(device, context.app_package);
        })) {
      return false;
    }
  } else {
    tasks.skipped(kCheckOwner);
  }
  return static_cast<bool>(tasks.run(
      kStartApp, [&](term::SpinnerLine&) { return start_app(device, context.app_package); }));
}

}  // namespace

const TaskReport* SequenceReport::failure() const {
  if (tasks.empty() || tasks.back().outcome != TaskOutcome::Failed) return nullptr;
  return &tasks.back();
}

Result<SequenceReport> run_sequence(const SequenceContext& context,
                                    const args::InstallOptions& options,
                                    const std::function<Result<bool>()>& is_app_device_owner) {
  auto already_owner = is_app_device_owner();
  if (!already_owner) return fail(std::move(already_owner.error()));
  SequenceReport report;
  Recorder tasks(report, context.stop_requested);
  run_tasks(context, options, *already_owner, tasks);
  return report;
}

SequenceReport run_maintenance_sequence(const SequenceContext& context) {
  SequenceReport report;
  Recorder tasks(report, context.stop_requested);
  run_maintenance_tasks(context, tasks);
  return report;
}

}  // namespace velmora::installer

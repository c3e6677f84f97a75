#include "app/fleet_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "adb/device_tracker.h"
#include "adb/server_handle.h"
#include "app/entry.h"
#include "app/record_append.h"
#include "device/adb_tools.h"
#include "fleet/fleet.h"
#include "installer/install_record.h"
#include "installer/package_versions.h"
#include "installer/transfer_gate.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/host_facts.h"
#include "platform/host_os.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "term/fleet_screen.h"
#include "term/progress_mode.h"
#include "term/style.h"

namespace velmora::app {
namespace {

using platform::Stream;

// A run that cannot start: the tools or the server are not there.
constexpr int kFleetFailureStatus = 1;
// Pushes and streamed installs at once across the run's displays: two keep a shared USB 2.0 bus
// busy (one display's turn overlaps the next), more only split it.
constexpr std::size_t kFleetTransferSlots = 2;
// A second Ctrl-C ends the run at once, as a shell expects from a program ended by SIGINT.
constexpr int kInterruptedStatus = 130;

// Everything one device's installation needs besides the device.
struct DeviceJob {
  const RunSetup& setup;
  bool beta;
  adb::ServerAddress server;
  term::FleetScreen& screen;
};

// Appends the line; a failure is a warning above the rows, never a failed installation.
void append_record(const DeviceJob& job, const installer::InstallRecord& record) {
  if (const auto warning = append_record_line(job.setup.record_path, record)) {
    job.screen.print(*warning + "\n");
  }
}

// The record line of a device left alone as unsupported: its identity and why.
void record_unsupported(const DeviceJob& job, const device::DeviceInfo& info,
                        const InstallerError& error) {
  const args::ResolvedAnswers resolved = args::resolve_answers(*job.setup.answers, info.serial);
  installer::InstallRecord record;
  record.unix_seconds = platform::host_unix_seconds().value_or(0);
  record.installer_version = VELMORA_VERSION;
  record.host_os = platform::host_os_description();
  record.device = info;
  record.device_name = resolved.device_name;
  record.options = resolved.options;
  record.beta = job.beta;
  record.unattended = true;
  record.error = error.message();
  record.exit_status = kFleetFailureStatus;
  append_record(job, record);
}

// One device's installation with the answers, and its record line.
fleet::DeviceResult install_device(const DeviceJob& job, const adb::DeviceHandle& probe,
                                   installer::DeviceInstaller& installer,
                                   const std::function<bool()>& stop_requested) {
  const args::ResolvedAnswers resolved =
      args::resolve_answers(*job.setup.answers, installer.device_info().serial);
  installer.set_beta(job.beta);
  installer.set_stop_check(stop_requested);
  installer::InstallRecord record =
      started_record(installer, resolved.device_name, resolved.options, job.beta, true);
  const auto before = installer::read_package_versions(probe, record.app_package);
  auto tasks = installer.install(resolved.options);
  const auto after = installer::read_package_versions(probe, record.app_package);
  record.unix_seconds = platform::host_unix_seconds().value_or(0);
  record.app = {before.app, after.app};
  record.webview = {before.webview, after.webview};

  std::optional<std::string> password;
  if (resolved.options.hotspot) password = resolved.options.hotspot->password;
  fleet::DeviceResult result;
  if (!tasks) {
    result.end = fleet::DeviceResult::End::Failed;
    result.reason = installer::hide_password(tasks.error().message(), password);
    record.error = tasks.error().message();
  } else {
    record.tasks = installer::recorded_tasks(*tasks);
    if (const installer::TaskReport* failed = tasks->failure()) {
      result.end = fleet::DeviceResult::End::Failed;
      result.task = failed->text;
      result.reason = installer::hide_password(failed->error->message(), password);
    } else if (tasks->stopped) {
      result.end = fleet::DeviceResult::End::Stopped;
      if (!tasks->tasks.empty()) result.task = tasks->tasks.back().text;
      record.error = "stopped by Ctrl-C before the next task";
    }
  }
  record.exit_status = result.end == fleet::DeviceResult::End::Done ? 0 : kFleetFailureStatus;
  append_record(job, record);
  return result;
}

// Gives up waiting for a device list once `seconds` have passed, by stopping the tracker.
class Deadline {
 public:
  Deadline(adb::DeviceTracker& tracker, unsigned seconds)
      : thread_([this, &tracker, seconds] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
            tracker.stop();
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

bool any_ready(const std::vector<adb::DeviceEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const adb::DeviceEntry& entry) { return entry.state == "device"; });
}

}  // namespace

int run_fleet(const RunSetup& setup, const std::vector<std::string>& args) {
  const bool watch = setup.line.watch;
  if (device::carries_test_bundle()) {
    platform::write(Stream::Err,
                    "This is a test build: it carries a stand-in for the ADB tools and cannot "
                    "reach a real device.\n");
  }
  print_title("Velmora Epaper Installer");
  if (watch) {
    print_info(
        "Station mode: every supported display plugged in is installed with the answers from " +
        *setup.line.answers_path + ". Press Ctrl-C to stop.");
  } else {
    print_info("Installing on every connected display with the answers from " +
               *setup.line.answers_path + ".");
  }
  platform::write(Stream::Out, "\n");

  const auto tool_path = device::deploy_adb_tools();
  if (!tool_path) {
    platform::write(Stream::Err, "Failed to install ADB: " + tool_path.error().message() + "\n");
    return kFleetFailureStatus;
  }
  const adb::ServerAddress server = adb::default_server_address();
  if (adb::is_local_server_host(server.host)) {
    // As for one display: a failed start shows as the refused connection below.
    (void)platform::run_and_wait(*tool_path, {"start-server"});
  }
  auto tracker = adb::DeviceTracker::open(server);
  if (!tracker) {
    platform::write(Stream::Out,
                    term::styled(Stream::Out, "Error connecting to the ADB server:", term::kRed) +
                        "\n" + term::styled(Stream::Out, tracker.error().message(), term::kDim) +
                        "\n");
    return kFleetFailureStatus;
  }

  term::FleetScreen screen(term::cursor_movement_enabled(Stream::Err)
                               ? term::FleetScreen::Mode::Animated
                               : term::FleetScreen::Mode::Plain);
  const DeviceJob job{setup, beta_switch(args, platform::env_text), server, screen};
  // Displays usually share one hub: a couple of transfers at a time keep it busy in turn.
  installer::limit_concurrent_transfers(kFleetTransferSlots);
  fleet::Fleet fleet(
      {server, setup.line.jobs.value_or(0), watch}, screen,
      [&job](const adb::DeviceHandle& device, installer::DeviceInstaller& installer,
             const std::function<bool()>& stop_requested) {
        return install_device(job, device, installer, stop_requested);
      },
      [&job](const device::DeviceInfo& info, const InstallerError& error) {
        record_unsupported(job, info, error);
      });
  std::atomic<int> interrupts{0};
  {
    platform::InterruptWatch interrupt([&] {
      if (interrupts.fetch_add(1) > 0) {
        platform::write(Stream::Err, "\n");
        platform::exit_process(kInterruptedStatus);
      }
      screen.print(
          "Stopping: no new installation starts, running ones end after their current task "
          "(Ctrl-C again ends at once).\n");
      fleet.request_stop();
      tracker->stop();
    });

    std::optional<Deadline> deadline;
    if (!watch && setup.line.wait_seconds.value_or(0) > 0) {
      deadline.emplace(*tracker, *setup.line.wait_seconds);
    }
    // --all takes the first list, or with --wait the first one holding a ready device (the last
    // one seen when none comes in time); --watch takes every list until stopped.
    std::optional<std::vector<adb::DeviceEntry>> last;
    while (true) {
      auto entries = tracker->next();
      if (!entries) {
        screen.print("Lost the ADB server: " + term::one_line(entries.error().message()) + "\n");
        break;
      }
      if (!*entries) break;
      if (watch) {
        fleet.offer(**entries);
        continue;
      }
      last = std::move(**entries);
      if (!deadline || any_ready(*last)) break;
    }
    if (last) fleet.offer(*last);
    deadline.reset();
    tracker->stop();
    fleet.wait();
    // Before the watch ends: the screen puts back the cursor and the signal handling it found.
    screen.stop();
  }

  platform::write(Stream::Out,
                  "\n" + term::render_summary(fleet.outcomes(), term::colors_enabled(Stream::Out)));
  if (!watch && fleet.attempted() == 0) {
    platform::write(Stream::Out, "No display was installed.\n");
    return kFleetFailureStatus;
  }
  return fleet.exit_status();
}

}  // namespace velmora::app

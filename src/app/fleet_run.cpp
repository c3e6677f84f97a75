#include "app/fleet_run.h"

#include <chrono>
#include <optional>

#include "adb/device_tracker.h"
#include "adb/server_handle.h"
#include "app/network_session.h"
#include "app/package_source_choice.h"
#include "app/provision.h"
#include "app/screen.h"
#include "device/adb_tools.h"
#include "device/network_displays.h"
#include "error/exit_status.h"
#include "fleet/fleet.h"
#include "installer/transfer_gate.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/interrupt.h"
#include "term/fleet_screen.h"
#include "term/progress_mode.h"
#include "term/style.h"

namespace velmora::app {
namespace {

using platform::Stream;

// Pushes and streamed installs at once across the run's displays: two keep a shared USB 2.0 bus
// busy (one display's turn overlaps the next), more only split it.
constexpr std::size_t kFleetTransferSlots = 2;

// The fleet's work on a display: the steps of the display pipeline.
class PipelineActions final : public fleet::DisplayActions {
 public:
  explicit PipelineActions(const DisplayPipeline& pipeline) : pipeline_(pipeline) {}

  Result<device::DeviceInfo> identify(const adb::DeviceHandle& device) override {
    return pipeline_.identify(device);
  }
  Result<std::unique_ptr<installer::DeviceInstaller>> check_support(
      adb::DeviceHandle device, device::DeviceInfo info) override {
    return pipeline_.check_support(std::move(device), std::move(info));
  }
  fleet::DeviceResult install(const adb::DeviceHandle& device,
                              installer::DeviceInstaller& installer,
                              const std::function<bool()>& stop_requested) override {
    const DisplayEnd end = pipeline_.install(installer, device, stop_requested);
    fleet::DeviceResult result;
    result.task = end.task;
    result.reason = end.reason;
    result.changes = end.changes;
    switch (end.kind) {
      case DisplayEnd::Kind::Installed:
        break;
      case DisplayEnd::Kind::Stopped:
        result.end = fleet::DeviceResult::End::Stopped;
        break;
      case DisplayEnd::Kind::Reported:
      case DisplayEnd::Kind::TaskFailed:
      case DisplayEnd::Kind::Aborted:
      case DisplayEnd::Kind::Refused:
        result.end = fleet::DeviceResult::End::Failed;
        break;
    }
    return result;
  }

 private:
  const DisplayPipeline& pipeline_;
};

// The server's live list as the fleet reads it.
class TrackedLists final : public fleet::DeviceLists {
 public:
  explicit TrackedLists(adb::DeviceTracker& tracker) : tracker_(tracker) {}
  adb::AdbResult<std::optional<std::vector<adb::DeviceEntry>>> next() override {
    return tracker_.next();
  }
  void stop() override { tracker_.stop(); }

 private:
  adb::DeviceTracker& tracker_;
};

term::DeviceOutcome shown(const fleet::DisplayOutcome& outcome) {
  using From = fleet::DisplayOutcome::Result;
  using To = term::DeviceOutcome::Result;
  To result = To::LeftAlone;
  switch (outcome.result) {
    case From::Done:
      result = To::Done;
      break;
    case From::Failed:
      result = To::Failed;
      break;
    case From::Stopped:
      result = To::Stopped;
      break;
    case From::LeftAlone:
      break;
  }
  return {outcome.serial, outcome.model, result, outcome.task, outcome.reason, outcome.changes};
}

}  // namespace

int run_fleet(const RunSetup& setup) {
  const bool watch = setup.line.watch;
  const bool update = setup.line.update;
  print_test_build_notice();
  print_title("Velmora Epaper Installer");
  if (update && watch) {
    print_info(
        "Station mode: every provisioned display plugged in is brought up to date (WebView and "
        "app; settings left as they are). Press Ctrl-C to stop.");
  } else if (update) {
    print_info(
        "Bringing every connected provisioned display up to date (WebView and app; settings left "
        "as they are).");
  } else if (watch) {
    print_info(
        "Station mode: every supported display plugged in is installed with the answers from " +
        *setup.line.answers_path + ". Press Ctrl-C to stop.");
  } else {
    print_info("Installing on every connected display with the answers from " +
               *setup.line.answers_path + ".");
  }
  if (const auto notice = package_source_notice(*setup.packages)) print_info(*notice);
  platform::write(Stream::Out, "\n");

  const auto tool_path = device::deploy_adb_tools();
  if (!tool_path) {
    platform::write(Stream::Err, "Failed to install ADB: " + tool_path.error().message() + "\n");
    return kFailureStatus;
  }
  const adb::ServerAddress server = adb::default_server_address();
  // Lets go of the displays this run connected on every way out below.
  NetworkSession network(server, setup.addresses);
  // As for one display: a failed start shows as the refused connection below, a start that
  // never ends as its own reason.
  auto tracker = adb::start_local_server(server, *tool_path).and_then([&] {
    // Before the first list is read, so that the displays reached are in it.
    if (!setup.addresses.empty()) {
      network.connect();
      platform::write(Stream::Out, "\n");
    }
    return adb::DeviceTracker::open(server);
  });
  if (!tracker) {
    platform::write(Stream::Out,
                    term::styled(Stream::Out, "Error connecting to the ADB server:", term::kRed) +
                        "\n" + term::styled(Stream::Out, tracker.error().message(), term::kDim) +
                        "\n");
    return kFailureStatus;
  }

  term::FleetScreen screen(term::cursor_movement_enabled(Stream::Err)
                               ? term::FleetScreen::Mode::Animated
                               : term::FleetScreen::Mode::Plain);
  // Displays usually share one hub: a couple of transfers at a time keep it busy in turn.
  installer::limit_concurrent_transfers(kFleetTransferSlots);
  const DisplayPipeline pipeline({
      .beta = beta_switch(setup.line, platform::env_text),
      .unattended = true,
      .answers = update ? nullptr : &*setup.answers,
      .options = update ? maintenance_options() : take_answers(*setup.answers, false),
      .tasks = update ? maintenance_sequence() : installation_sequence(),
      .packages = setup.packages.get(),
      .record_path = setup.record_path,
      .warn = [&screen](const std::string& warning) { screen.print(warning + "\n"); },
      .update = update,
      .addresses = network.serial_addresses(),
  });
  PipelineActions actions(pipeline);
  TrackedLists lists(*tracker);
  fleet::Fleet fleet({.server = server,
                      .jobs = setup.line.jobs.value_or(0),
                      .watch = watch,
                      .wait = std::chrono::seconds(setup.line.wait_seconds.value_or(0))},
                     screen, actions);
  {
    // A station tries again the addresses whose display went away (a reboot, a network
    // outage); its lines go above the rows.
    std::optional<device::Reconnector> reconnector;
    if (watch && !setup.addresses.empty()) {
      reconnector.emplace(
          network.displays(), network.addresses(),
          std::chrono::duration_cast<std::chrono::milliseconds>(device::kReconnectInterval),
          [&screen](const device::AddressAttempt& attempt) {
            screen.print(device::describe_attempt(attempt) + "\n");
          });
    }
    // The second Ctrl-C ends the run from the signal handler itself: nothing here, where a line
    // may wait on a standard error nobody reads, can hold it up.
    platform::InterruptWatch interrupt(
        [&] {
          fleet.request_stop();
          lists.stop();
          screen.print(
              "Stopping: no new installation starts, running ones end after their current task "
              "(Ctrl-C again ends at once).\n");
        },
        kInterruptedStatus);
    if (const auto lost = fleet.follow(lists)) {
      screen.print("Lost the ADB server: " + term::one_line(*lost) + "\n");
    }
    fleet.wait();
    if (reconnector) reconnector->stop();
    // Before the watch ends: the screen puts back the cursor and the signal handling it found.
    screen.stop();
  }
  network.finish();

  std::vector<term::DeviceOutcome> outcomes;
  for (const auto& outcome : fleet.outcomes()) outcomes.push_back(shown(outcome));
  platform::write(Stream::Out,
                  "\n" + term::render_summary(outcomes, term::colors_enabled(Stream::Out)));
  if (!watch && fleet.attempted() == 0) {
    platform::write(Stream::Out,
                    update ? "No display was updated.\n" : "No display was installed.\n");
    return kFailureStatus;
  }
  // An address that could not be reached fails the run, though the other displays went on.
  if (network.any_failed()) return kFailureStatus;
  return fleet.exit_status();
}

}  // namespace velmora::app

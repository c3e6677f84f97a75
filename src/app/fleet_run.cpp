#include "app/fleet_run.h"

#include <chrono>
#include <optional>

#include "adb/device_tracker.h"
#include "app/exit_status_choice.h"
#include "app/pipeline_settings.h"
#include "app/provision.h"
#include "app/run_start.h"
#include "app/station_server.h"
#include "device/network_displays.h"
#include "error/exit_status.h"
#include "fleet/display_end.h"
#include "fleet/fleet.h"
#include "fleet/summary.h"
#include "installer/transfer_gate.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "term/device_rows.h"
#include "term/fleet_screen.h"
#include "term/progress_mode.h"
#include "term/style.h"

namespace velmora::app {
namespace {

using platform::Stream;

// Pushes and streamed installs at once on each link the run's displays share (a hub, a root
// port, the rest together): two keep a shared USB 2.0 bus busy (one display's turn overlaps the
// next), more only split it.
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
  fleet::DisplayEnd install(const adb::DeviceHandle& device, installer::DeviceInstaller& installer,
                            const std::function<bool()>& stop_requested) override {
    return pipeline_.install(installer, device, stop_requested);
  }
  std::string take_support_log(const adb::DeviceHandle& device) override {
    return pipeline_.take_support_log(device);
  }
  void left_alone(const adb::DeviceHandle& device, const fleet::DisplayEnd& end) override {
    pipeline_.record_left_alone(device, end);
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

// Offers the server's lists to the fleet until they end (--all: the first, or the first with a
// ready display within --wait; --watch: until Ctrl-C or a lost server), a station trying its
// addresses again meanwhile; then waits for every installation and puts the screen back.
void follow_displays(fleet::Fleet& fleet, TrackedLists& lists, term::FleetScreen& screen,
                     RunStart& run, bool watch) {
  // A station tries again the addresses whose display went away (a reboot, a network outage); its
  // lines go above the rows.
  std::optional<device::Reconnector> reconnector;
  if (watch && !run.network().addresses().empty()) {
    reconnector.emplace(
        run.network().displays(), run.network().addresses(),
        std::chrono::duration_cast<std::chrono::milliseconds>(device::kReconnectInterval),
        [&screen](const device::AddressAttempt& attempt) {
          screen.print(device::describe_attempt(attempt) + "\n");
        });
  }
  // The second Ctrl-C ends the run from the signal handler itself: nothing here, where a line may
  // wait on a standard error nobody reads, can hold it up.
  platform::InterruptWatch interrupt(
      [&] {
        fleet.request_stop();
        lists.stop();
        screen.print(
            "Stopping: no new installation starts, running ones stop before their next task, "
            "download or transfer (Ctrl-C again ends at once).\n");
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

}  // namespace

int run_fleet(const RunSetup& setup) {
  const bool watch = setup.line.watch;
  // Listening before any display is touched: a port in use ends the run here.
  FleetStationView view(setup.record_path.value_or(""));
  auto server = start_station_server(setup.serve, view);
  if (!server) return server.error();
  auto started = start_run(setup);
  if (!started) return started.error();
  RunStart& run = **started;
  print_serving(server->get(), setup.serve);
  // The long list: its USB ports and transport ids tell apart displays that share a serial.
  auto tracker = adb::DeviceTracker::open(run.server().address(), adb::DeviceTracker::Form::Long);
  if (!tracker) {
    print_server_failure(tracker.error().message());
    return kFailureStatus;
  }

  term::FleetScreen screen(term::cursor_movement_enabled(Stream::Err)
                               ? term::FleetScreen::Mode::Animated
                               : term::FleetScreen::Mode::Plain);
  // The displays of one hub share its bus: a couple of transfers at a time keep it busy in turn,
  // and each hub takes its own turns.
  installer::limit_concurrent_transfers(kFleetTransferSlots);
  const DisplayPipeline pipeline(pipeline_settings(
      setup, {.warn = [&screen](const std::string& warning) { screen.print(warning + "\n"); },
              .addresses = run.network().serial_addresses()}));
  PipelineActions actions(pipeline);
  TrackedLists lists(*tracker);
  fleet::Fleet fleet({.server = run.server().address(),
                      .jobs = setup.line.jobs.value_or(0),
                      .watch = watch,
                      .wait = std::chrono::seconds(setup.line.wait_seconds.value_or(0))},
                     screen, actions);
  {
    const FleetStationView::Attached shown(view, fleet);
    follow_displays(fleet, lists, screen, run, watch);
    // The port closes as the station ends, Ctrl-C or not.
    if (*server) (*server)->stop();
  }
  run.network().finish();

  const std::vector<fleet::DisplayEnd> ends = fleet.outcomes();
  platform::write(Stream::Out,
                  "\n" + fleet::render_summary(ends, term::colors_enabled(Stream::Out)));
  if (!watch && fleet::attempted(ends) == 0) {
    platform::write(Stream::Out, setup.line.update ? "No display was updated.\n"
                                                   : "No display was installed.\n");
  }
  // An address that could not be reached fails the run, though the other displays went on.
  return run_status(ends,
                    {.needs_an_attempt = !watch, .address_failed = run.network().any_failed()});
}

}  // namespace velmora::app

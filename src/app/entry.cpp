#include "app/entry.h"

#include <chrono>
#include <functional>
#include <optional>

#include "adb/server_handle.h"
#include "app/exit_status_choice.h"
#include "app/fleet_run.h"
#include "app/pipeline_settings.h"
#include "app/provision.h"
#include "app/report_run.h"
#include "app/run_setup.h"
#include "app/run_start.h"
#include "app/save_packages_run.h"
#include "app/screen.h"
#include "device/connect.h"
#include "device/identify.h"
#include "error/exit_status.h"
#include "fleet/display_end.h"
#include "installer/epaper_installer.h"
#include "installer/package_prefetch.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/text.h"
#include "term/progress_mode.h"

namespace velmora::app {
namespace {

using platform::Stream;
using Kind = fleet::DisplayEnd::Kind;

// Stages 6 to 12: the display pipeline with the device block between identification and the
// support check. Returns how the display ended. A failed task, refused answers and a question
// that could not be asked end the process here, as they always have: nothing after them may
// print or wait (`before_exit` runs first). The installer object and the options are released
// before the final report.
// `prefetch`, when given, starts fetching the display's packages once it is found supported, with
// `beta` applied to the app it looks for.
fleet::DisplayEnd provision_display(const DisplayPipeline& pipeline, adb::DeviceHandle device,
                                    bool unattended, const std::function<void()>& before_exit,
                                    installer::PackagePrefetch* prefetch, bool beta) {
  // A handle of the same device for the record's version reads; the installer takes the other.
  const adb::DeviceHandle probe = device;
  auto info = pipeline.identify(device);
  if (!info) {
    fleet::DisplayEnd end = fleet::unidentified(device.serial, std::move(info.error()));
    end.support_log = pipeline.take_support_log(device);
    return end;
  }
  device::print_device_info(*info);
  platform::write(Stream::Out, "\n");

  const std::string model = info->model;
  auto installer = pipeline.check_support(std::move(device), std::move(*info));
  if (!installer) return fleet::turned_away(probe.serial, model, std::move(installer.error()));
  if (prefetch != nullptr) {
    installer::AppChannel app = installer::app_channel(beta);
    prefetch->start({probe, std::move(app.package), std::move(app.folder), beta});
  }
  fleet::DisplayEnd end = pipeline.install(**installer, probe);
  const bool task_failed = end.kind == Kind::Failed && !end.task.empty();
  const bool unasked = end.why == fleet::DisplayEnd::Why::QuestionNotShown;
  if (!unasked && end.kind != Kind::Refused && !task_failed) return end;
  if (task_failed)
    platform::write(Stream::Out, platform::escape_for_display(end.diagnostic) + "\n");
  if (end.kind == Kind::Refused) print_refusal(end.reason);
  before_exit();
  platform::exit_process(display_status(end, unattended));
}

// The final report of a display that ended without ending the process: a maintenance run's
// changes, or for a display it leaves alone untouched only that.
void report_end(const fleet::DisplayEnd& end, bool update) {
  if (end.error && end.error->kind() == ErrorKind::NotProvisioned) {
    // Not a failure of the display, but nothing was brought up to date.
    print_info("Left alone: " + end.error->message());
    return;
  }
  if (update && !end.changes.empty()) print_info("Changes: " + end.changes);
  const Result<void> outcome = end.error ? Result<void>(fail(*end.error)) : Result<void>();
  print_final_report(outcome, update ? "Update" : "Installation");
}

// Fills in the display's USB port and transport id from the server's long list, for its record
// (and the answers' "{port}"), when the list holds its serial once. The run still reaches the
// display by its serial, as -s and ANDROID_SERIAL select it; a list that cannot be read leaves
// both unknown.
void note_listing(adb::DeviceHandle& device) {
  const auto listed = adb::list_devices_long(device.server);
  if (!listed) return;
  const adb::DeviceEntry* found = nullptr;
  for (const adb::DeviceEntry& entry : *listed) {
    if (entry.serial != device.serial) continue;
    if (found != nullptr) return;
    found = &entry;
  }
  if (found == nullptr) return;
  device.port = found->port;
  device.transport_id = found->transport_id;
}

// The status a run ends with when the connection stage found no device: a declined retry is the
// technician's choice, not a failure; a question that could not be shown is the run's terminal
// failing it, as in the questionnaire.
int connect_stop_status(device::ConnectStop stop) {
  switch (stop) {
    case device::ConnectStop::NoDevice:
      return kFailureStatus;
    case device::ConnectStop::Declined:
      return kSuccessStatus;
    case device::ConnectStop::QuestionFailed:
      return kUsageStatus;
  }
  return kFailureStatus;
}

int run_single(const RunSetup& setup) {
  const bool unattended = setup.answers.has_value() || setup.line.update;
  // A log of an unattended run reads as one plain line per finished task.
  if (unattended) term::set_plain_progress_when_not_terminal(true);
  auto started = start_run(setup);
  if (!started) return started.error();
  RunStart& run = **started;
  device::ConnectOptions connect{.serial = setup.serial};
  if (!run.reached().empty()) connect.serial = run.reached().front();
  if (unattended) {
    connect.unattended_wait = std::chrono::seconds(setup.line.wait_seconds.value_or(0));
  }
  // The questions leave time to fetch what the tasks will need: with the package server, when
  // someone answers them. VELMORA_TEST_NO_PREFETCH (any value) turns it off, for the benches'
  // figure without it.
  std::optional<installer::PackagePrefetch> prefetch;
  if (!unattended && !setup.line.packages_path && setup.packages &&
      !platform::env_text("VELMORA_TEST_NO_PREFETCH")) {
    prefetch.emplace(*setup.packages);
  }
  // A fetch ahead stops at its next buffer, leaving a partial file the next run resumes.
  const auto before_exit = [&run, &prefetch] {
    if (prefetch) prefetch->stop();
    run.network().finish();
  };
  auto device = device::connect_device(run.server(), connect);
  if (!device) {
    before_exit();
    platform::exit_process(connect_stop_status(device.error()));
  }

  note_listing(*device);

  PipelineSettings settings = pipeline_settings(
      setup, {.show_answers = true, .addresses = run.network().serial_addresses()});
  const bool beta = settings.beta;
  if (prefetch) settings.packages = &*prefetch;
  const DisplayPipeline pipeline(std::move(settings));
  const fleet::DisplayEnd end = provision_display(
      pipeline, std::move(*device), unattended, before_exit, prefetch ? &*prefetch : nullptr, beta);
  if (prefetch) prefetch->stop();
  report_end(end, setup.line.update);
  run.network().finish();
  // Nobody is there to press Enter; the status says how it went.
  if (!unattended) wait_for_enter();
  return run_status({end}, {.unattended = unattended, .needs_an_attempt = true});
}

}  // namespace

int run(const std::vector<std::string>& args) {
  auto setup = prepare_run(args, platform::env_text);
  if (!setup) return setup.error();
  if (!setup->line.report_paths.empty()) return run_report(setup->line);
  if (setup->line.save_packages_path) {
    return run_save_packages(*setup->line.save_packages_path,
                             beta_switch(setup->line, platform::env_text), setup->signers.pins);
  }
  if (setup->line.all || setup->line.watch) return run_fleet(*setup);
  return run_single(*setup);
}

}  // namespace velmora::app

#include "app/entry.h"

#include <chrono>

#include "app/fleet_run.h"
#include "app/package_source_choice.h"
#include "app/provision.h"
#include "app/save_packages_run.h"
#include "device/connect.h"
#include "device/identify.h"
#include "error/exit_status.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/text.h"
#include "term/progress_mode.h"

namespace velmora::app {
namespace {

using platform::Stream;

// Stages 6 to 12: the display pipeline with the device block between identification and the
// support check. Returns the outcome for the final report; a failed task and a question that
// could not be asked end the process here, as they always have: nothing after them may print or
// wait. The installer object and the options are released before the final report.
Result<void> provision_display(const DisplayPipeline& pipeline, adb::DeviceHandle device) {
  // A handle of the same device for the record's version reads; the installer takes the other.
  const adb::DeviceHandle probe = device;
  auto info = pipeline.identify(device);
  if (!info) return fail(std::move(info.error()));
  device::print_device_info(*info);
  platform::write(Stream::Out, "\n");

  auto installer = pipeline.check_support(std::move(device), std::move(*info));
  if (!installer) return fail(std::move(installer.error()));
  DisplayEnd end = pipeline.install(**installer, probe);
  switch (end.kind) {
    case DisplayEnd::Kind::Aborted:
      platform::exit_process(kAbortStatus);
    case DisplayEnd::Kind::TaskFailed:
      platform::write(Stream::Out, platform::escape_for_display(end.diagnostic) + "\n");
      platform::exit_process(kFailureStatus);
    case DisplayEnd::Kind::Refused:
      print_refusal(end.reason);
      platform::exit_process(kFailureStatus);
    default:
      return std::move(end.outcome);
  }
}

int run_single(const RunSetup& setup) {
  const bool unattended = setup.answers.has_value();
  // A log of an unattended run reads as one plain line per finished task.
  if (unattended) term::set_plain_progress_when_not_terminal(true);
  print_test_build_notice();
  print_title("Velmora Epaper Installer");
  print_info(
      "The program will guide you through the installation process of Velmora E-Paper app on your "
      "device.");
  print_info(
      "Please follow the instructions and make sure to keep your device connected until the "
      "installation is complete.");
  if (const auto notice = package_source_notice(*setup.packages)) print_info(*notice);
  platform::write(Stream::Out, "\n");

  device::ConnectOptions connect{.serial = setup.serial};
  if (unattended) {
    connect.unattended_wait = std::chrono::seconds(setup.line.wait_seconds.value_or(0));
  }
  auto device = device::connect_device(connect);
  if (!device) platform::exit_process(device.error().exit_status);

  const DisplayPipeline pipeline({
      .beta = beta_switch(setup.line, platform::env_text),
      .unattended = unattended,
      .answers = unattended ? &*setup.answers : nullptr,
      .options = unattended ? take_answers(*setup.answers, true) : ask_questions(),
      .packages = setup.packages.get(),
      .record_path = setup.record_path,
  });
  const Result<void> outcome = provision_display(pipeline, std::move(*device));
  print_final_report(outcome);
  // Nobody is there to press Enter; the status says how it went.
  if (unattended) return outcome ? kSuccessStatus : kFailureStatus;
  wait_for_enter();
  return kSuccessStatus;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  auto setup = prepare_run(args, platform::env_text);
  if (!setup) return setup.error();
  if (setup->line.save_packages_path) {
    return run_save_packages(*setup->line.save_packages_path,
                             beta_switch(setup->line, platform::env_text));
  }
  if (setup->line.all || setup->line.watch) return run_fleet(*setup);
  return run_single(*setup);
}

}  // namespace velmora::app

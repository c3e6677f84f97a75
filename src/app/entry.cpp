#include "app/entry.h"

#include <chrono>
#include <functional>
#include <optional>

#include "adb/server_handle.h"
#include "app/fleet_run.h"
#include "app/network_session.h"
#include "app/package_source_choice.h"
#include "app/provision.h"
#include "app/report_run.h"
#include "app/save_packages_run.h"
#include "device/adb_tools.h"
#include "device/connect.h"
#include "device/identify.h"
#include "error/exit_status.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "term/progress_mode.h"

namespace velmora::app {
namespace {

using platform::Stream;

// How the stages after the connection ended: the outcome for the final report and, for a
// maintenance run that reached its tasks, what it changed.
struct StagesEnd {
  Result<void> outcome;
  std::string changes;
};

// Stages 6 to 12: the display pipeline with the device block between identification and the
// support check. Returns the outcome for the final report; a failed task and a question that
// could not be asked end the process here, as they always have: nothing after them may print or
// wait (`before_exit` runs first). The installer object and the options are released before the
// final report.
StagesEnd provision_display(const DisplayPipeline& pipeline, adb::DeviceHandle device,
                            const std::function<void()>& before_exit) {
  // A handle of the same device for the record's version reads; the installer takes the other.
  const adb::DeviceHandle probe = device;
  auto info = pipeline.identify(device);
  if (!info) return {fail(std::move(info.error())), {}};
  device::print_device_info(*info);
  platform::write(Stream::Out, "\n");

  auto installer = pipeline.check_support(std::move(device), std::move(*info));
  if (!installer) return {fail(std::move(installer.error())), {}};
  DisplayEnd end = pipeline.install(**installer, probe);
  switch (end.kind) {
    case DisplayEnd::Kind::Aborted:
      before_exit();
      platform::exit_process(kAbortStatus);
    case DisplayEnd::Kind::TaskFailed:
      platform::write(Stream::Out, platform::escape_for_display(end.diagnostic) + "\n");
      before_exit();
      platform::exit_process(kFailureStatus);
    case DisplayEnd::Kind::Refused:
      print_refusal(end.reason);
      before_exit();
      platform::exit_process(kFailureStatus);
    default:
      return {std::move(end.outcome), std::move(end.changes)};
  }
}

// Starts the ADB server and connects the one --connect address, printing what happened. Returns
// the serial the server lists the display under, or the run's exit status when it cannot be
// reached.
tl::expected<std::string, int> reach_network_display(NetworkSession& network) {
  const auto tool_path = device::deploy_adb_tools();
  if (!tool_path) {
    platform::write(Stream::Err, "Failed to install ADB: " + tool_path.error().message() + "\n");
    return tl::unexpected(kFailureStatus);
  }
  // A failed start shows as the refused connect request below.
  (void)adb::start_local_server(network.displays().server(), *tool_path);
  const auto attempts = network.connect();
  if (attempts.empty() || !attempts.front().reached()) return tl::unexpected(kFailureStatus);
  return attempts.front().reply->serial;
}

int run_single(const RunSetup& setup) {
  const bool update = setup.line.update;
  const bool unattended = setup.answers.has_value() || update;
  // A log of an unattended run reads as one plain line per finished task.
  if (unattended) term::set_plain_progress_when_not_terminal(true);
  print_test_build_notice();
  print_title("Velmora Epaper Installer");
  if (update) {
    print_info(
        "Maintenance run: the WebView and the Velmora E-Paper app are brought up to date; the "
        "display's settings are left as they are.");
  } else {
    print_info(
        "The program will guide you through the installation process of Velmora E-Paper app on "
        "your device.");
    print_info(
        "Please follow the instructions and make sure to keep your device connected until the "
        "installation is complete.");
  }
  if (const auto notice = package_source_notice(*setup.packages)) print_info(*notice);
  platform::write(Stream::Out, "\n");

  NetworkSession network(adb::default_server_address(), setup.addresses);
  const auto before_exit = [&network] { network.finish(); };
  std::optional<platform::InterruptWatch> interrupt;
  device::ConnectOptions connect{.serial = setup.serial};
  if (!setup.addresses.empty()) {
    // Ctrl-C still ends the run, but lets go of the display this run connected first.
    interrupt.emplace(
        [&network] {
          network.finish();
          platform::exit_at_once(kInterruptedStatus);
        },
        kInterruptedStatus);
    auto serial = reach_network_display(network);
    if (!serial) return serial.error();
    connect.serial = std::move(*serial);
    platform::write(Stream::Out, "\n");
  }
  if (unattended) {
    connect.unattended_wait = std::chrono::seconds(setup.line.wait_seconds.value_or(0));
  }
  auto device = device::connect_device(connect);
  if (!device) {
    before_exit();
    platform::exit_process(device.error().exit_status);
  }

  OptionsStep options = maintenance_options();
  if (!update) options = unattended ? take_answers(*setup.answers, true) : ask_questions();
  const DisplayPipeline pipeline({
      .beta = beta_switch(setup.line, platform::env_text),
      .unattended = unattended,
      .answers = setup.answers ? &*setup.answers : nullptr,
      .options = std::move(options),
      .tasks = update ? maintenance_sequence() : installation_sequence(),
      .packages = setup.packages.get(),
      .record_path = setup.record_path,
      .update = update,
      .addresses = network.serial_addresses(),
  });
  const StagesEnd end = provision_display(pipeline, std::move(*device), before_exit);
  if (!end.outcome && end.outcome.error().kind() == ErrorKind::NotProvisioned) {
    // Left alone untouched: not a failure of the display, but nothing was brought up to date.
    print_info("Left alone: " + end.outcome.error().message());
    network.finish();
    return kFailureStatus;
  }
  if (update) {
    if (!end.changes.empty()) print_info("Changes: " + end.changes);
    print_final_report(end.outcome, "Update");
  } else {
    print_final_report(end.outcome);
  }
  network.finish();
  // Nobody is there to press Enter; the status says how it went.
  if (unattended) return end.outcome ? kSuccessStatus : kFailureStatus;
  wait_for_enter();
  return kSuccessStatus;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  auto setup = prepare_run(args, platform::env_text);
  if (!setup) return setup.error();
  if (!setup->line.report_paths.empty()) return run_report(setup->line);
  if (setup->line.save_packages_path) {
    return run_save_packages(*setup->line.save_packages_path,
                             beta_switch(setup->line, platform::env_text));
  }
  if (setup->line.all || setup->line.watch) return run_fleet(*setup);
  return run_single(*setup);
}

}  // namespace velmora::app

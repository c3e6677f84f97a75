#include "app/run_start.h"

#include "app/exit_status_choice.h"
#include "app/package_source_choice.h"
#include "app/screen.h"
#include "device/adb_tools.h"
#include "error/exit_status.h"
#include "fleet/display_end.h"
#include "platform/console.h"
#include "term/style.h"

namespace velmora::app {
namespace {

using platform::Stream;

}  // namespace

std::vector<std::string> mode_info(const args::CommandLine& line) {
  if (line.update && line.watch) {
    return {
        "Station mode: every provisioned display plugged in is brought up to date (WebView and "
        "app; settings left as they are). Press Ctrl-C to stop."};
  }
  if (line.update && line.all) {
    return {
        "Bringing every connected provisioned display up to date (WebView and app; settings left "
        "as they are)."};
  }
  if (line.update) {
    return {
        "Maintenance run: the WebView and the Velmora E-Paper app are brought up to date; the "
        "display's settings are left as they are."};
  }
  const std::string answers = line.answers_path.value_or("");
  if (line.watch) {
    return {"Station mode: every supported display plugged in is installed with the answers from " +
            answers + ". Press Ctrl-C to stop."};
  }
  if (line.all) {
    return {"Installing on every connected display with the answers from " + answers + "."};
  }
  return {
      "The program will guide you through the installation process of Velmora E-Paper app on "
      "your device.",
      "Please follow the instructions and make sure to keep your device connected until the "
      "installation is complete."};
}

void print_banner(const std::vector<std::string>& info, const installer::PackageSource* packages) {
  print_test_build_notice();
  print_title("Velmora Epaper Installer");
  for (const std::string& line : info) print_info(line);
  if (packages != nullptr) {
    if (const auto notice = package_source_notice(*packages)) print_info(*notice);
  }
  platform::write(Stream::Out, "\n");
}

void print_server_failure(const std::string& reason) {
  platform::write(Stream::Out,
                  term::styled(Stream::Out, "Error connecting to the ADB server:", term::kRed) +
                      "\n" + term::styled(Stream::Out, reason, term::kDim) + "\n");
}

RunStart::RunStart(adb::ServerAddress server, std::string tool_path,
                   const std::vector<args::NetworkAddress>& addresses)
    : server_(server, std::move(tool_path)), network_(server, addresses) {}

void RunStart::let_go_on_interrupt() {
  interrupt_.emplace(
      [this] {
        network_.finish();
        platform::exit_at_once(kInterruptedStatus);
      },
      kInterruptedStatus);
}

void RunStart::connect() {
  for (const auto& attempt : network_.connect()) {
    if (attempt.reached()) reached_.push_back(attempt.reply->serial);
  }
}

tl::expected<std::unique_ptr<RunStart>, int> start_run(const RunSetup& setup) {
  print_banner(mode_info(setup.line), setup.packages.get());
  const auto tool_path = device::deploy_adb_tools();
  if (!tool_path) {
    platform::write(Stream::Err, "Failed to install ADB: " + tool_path.error().message() + "\n");
    return tl::unexpected(kFailureStatus);
  }
  const bool several = setup.line.all || setup.line.watch;
  // After the tools, whose failure is the first thing a failed start says. Several displays hear
  // it under the banner: a standard error nobody reads must not hold a station before its Ctrl-C
  // is watched.
  if (setup.signers.pins.empty()) {
    print_unpinned_signers_notice(several ? Stream::Out : Stream::Err);
  }
  auto run = std::make_unique<RunStart>(adb::default_server_address(), *tool_path, setup.addresses);
  // A run of one display without addresses lets its device selection show a failed start.
  if (const auto started = run->server().start();
      !started && (several || !setup.addresses.empty())) {
    print_server_failure(started.error().message());
    return tl::unexpected(kFailureStatus);
  }
  if (setup.addresses.empty()) return run;
  if (!several) run->let_go_on_interrupt();
  run->connect();
  // A run of one display has nothing to work on without it.
  if (!several && run->network().any_failed()) {
    return tl::unexpected(run_status({}, {.address_failed = true}));
  }
  platform::write(Stream::Out, "\n");
  return run;
}

}  // namespace velmora::app

#include "app/entry.h"

#include <chrono>

#include "app/fleet_run.h"
#include "app/record_append.h"
#include "app/run_setup.h"
#include "args/mod.h"
#include "device/adb_tools.h"
#include "device/connect.h"
#include "device/identify.h"
#include "installer/epaper_installer.h"
#include "installer/install_record.h"
#include "installer/package_versions.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/host_facts.h"
#include "platform/host_os.h"
#include "platform/text.h"
#include "tasks/abort.h"
#include "tasks/tasks.h"
#include "term/progress_mode.h"
#include "term/style.h"

namespace velmora::app {
namespace {

using platform::Stream;
using term::Attribute;
using term::Color;
using term::Style;

constexpr std::size_t kBoxInner = 100;
// The exit status of an unattended run that ends in a reported failure (no device, an
// unsupported one, a failed query before the tasks); interactive runs end with 0 after Enter.
constexpr int kUnattendedFailureStatus = 1;
constexpr Style kTitleStyle{Color::Blue, Attribute::Bold};
constexpr Style kInfoStyle{std::nullopt, Attribute::Dim};
constexpr Style kSuccessStyle{Color::Green, Attribute::Bold};
constexpr Style kFailureHeadingStyle{Color::Red, Attribute::Bold};
constexpr Style kFailureMessageStyle{Color::Red, Attribute::None};

constexpr term::Emoji kInfoMarker{"\xF0\x9F\x92\xA1", "\xE2\x81\x9B "};  // U+1F4A1 / U+205B
constexpr term::Emoji kSuccessMarker{"\xE2\x9C\x85", ""};                // U+2705
constexpr term::Emoji kFailureMarker{"\xE2\x9D\x8C", ""};                // U+274C

std::string_view pick(term::Emoji emoji, bool supported) {
  return supported ? emoji.emoji : emoji.fallback;
}

bool stdout_colors() {
  return term::colors_enabled(Stream::Out);
}

// How the stages after the connection ended: the outcome for the final report, or the exit
// status of a run that ends at once (a failed task, a question that could not be asked).
struct StagesEnd {
  Result<void> outcome;
  std::optional<int> exit_now;
};

StagesEnd report(Result<void> outcome) {
  return StagesEnd{std::move(outcome), std::nullopt};
}

// Prints the lines an answered questionnaire leaves, for answers taken from a file.
void print_answers(const args::ResolvedAnswers& answers) {
  for (const auto& piece : args::answers_transcript(answers, term::emoji_supported(),
                                                    term::colors_enabled(Stream::Out))) {
    platform::write(piece.to_stdout ? Stream::Out : Stream::Err, piece.text);
  }
}

// Stages 6 to 12: everything from identification to the end of the installation. The installer
// object and the options are released when this returns, before the final report. With answers
// nothing is asked; every run that reaches the installation leaves its install record line.
StagesEnd identify_and_install(adb::DeviceHandle device, const std::vector<std::string>& args,
                               const RunSetup& setup) {
  const bool unattended = setup.answers.has_value();
  // A handle of the same device for the record's version reads; the installer takes the other.
  const adb::DeviceHandle probe = device;
  auto info = device::read_device_info(device);
  if (!info) return report(fail(std::move(info.error())));
  device::print_device_info(*info);
  platform::write(Stream::Out, "\n");

  auto installer = installer::check_support(std::move(device), std::move(*info));
  if (!installer) return report(fail(std::move(installer.error())));

  const installer::DeviceInstaller& checked = **installer;
  args::InstallOptions options;
  std::string device_name;
  if (unattended) {
    auto resolved_or = args::resolve_answers(*setup.answers, checked.device_info().serial);
    if (!resolved_or) {
      platform::write(
          Stream::Out,
          "\n" + term::paint("Installation failed:", kFailureHeadingStyle, stdout_colors()) + "\n" +
              resolved_or.error() + "\n");
      return StagesEnd{{}, kUnattendedFailureStatus};
    }
    args::ResolvedAnswers resolved = std::move(*resolved_or);
    print_answers(resolved);
    options = std::move(resolved.options);
    device_name = std::move(resolved.device_name);
  } else {
    auto asked = args::run_questionnaire(
        checked.device_info().serial, [&] { return checked.is_app_device_owner(); }, &device_name);
    if (!asked) {
      if (const auto* prompt = std::get_if<term::PromptError>(&asked.error())) {
        tasks::print_abort(prompt->message);
        return StagesEnd{{}, tasks::kAbortStatus};
      }
      return report(fail(std::get<InstallerError>(std::move(asked.error()))));
    }
    options = std::move(*asked);
  }
  platform::write(Stream::Out, "\n");

  // Applied only now, so that every question saw the regular package name.
  const bool beta = beta_switch(args, platform::env_text);
  (*installer)->set_beta(beta);
  installer::InstallRecord record =
      started_record(**installer, device_name, options, beta, unattended);
  const auto before = installer::read_package_versions(probe, record.app_package);
  auto tasks = (*installer)->install(options);
  const auto after = installer::read_package_versions(probe, record.app_package);
  record.unix_seconds = platform::host_unix_seconds().value_or(0);
  record.app = {before.app, after.app};
  record.webview = {before.webview, after.webview};

  StagesEnd end = report({});
  if (!tasks) {
    record.error = tasks.error().message();
    end = report(fail(std::move(tasks.error())));
    if (unattended) record.exit_status = kUnattendedFailureStatus;
  } else {
    record.tasks = installer::recorded_tasks(*tasks);
    if (tasks->failure() != nullptr) end.exit_now = record.exit_status = tasks::kTaskFailureStatus;
  }
  append_install_record(setup.record_path, record);

  if (const installer::TaskReport* failed = tasks ? tasks->failure() : nullptr) {
    std::optional<std::string> password;
    if (options.hotspot) password = options.hotspot->password;
    // Never the password, whatever the device or the server echoed back.
    platform::write(Stream::Out, platform::escape_for_display(installer::hide_password(
                                     failed->error->diagnostic(), password)) +
                                     "\n");
  }
  return end;
}

}  // namespace

std::string title_box(std::string_view title, bool colors) {
  const std::string rule = "+" + std::string(kBoxInner, '-') + "+\n";
  const std::string blank = "|" + std::string(kBoxInner, ' ') + "|\n";
  const std::size_t width = term::display_width(title);
  const std::size_t free = width < kBoxInner ? kBoxInner - width : 0;
  std::string out = "\n" + rule + blank;
  out += "|" + std::string(free / 2, ' ') + term::paint(title, kTitleStyle, colors) +
         std::string(free - free / 2, ' ') + "|\n";
  out += blank + rule + "\n";
  return out;
}

std::string info_line(std::string_view text, bool colors, bool emoji) {
  return std::string(pick(kInfoMarker, emoji)) + " " + term::paint(text, kInfoStyle, colors) + "\n";
}

std::string final_report(const Result<void>& outcome, bool colors, bool emoji) {
  if (outcome) {
    return "\n" + std::string(pick(kSuccessMarker, emoji)) + " " +
           term::paint("Installation completed successfully!", kSuccessStyle, colors) + "\n";
  }
  return "\n" + std::string(pick(kFailureMarker, emoji)) + " " +
         term::paint("Installation failed:", kFailureHeadingStyle, colors) + "\n" +
         term::paint(
             platform::escape_for_display(outcome.error().message(), platform::TextShape::Lines),
             kFailureMessageStyle, colors) +
         "\n";
}

bool beta_switch(const std::vector<std::string>& args, const EnvLookup& env) {
  for (const auto& arg : args) {
    if (arg == "--beta") return true;
  }
  if (const auto value = env("BS_BETA")) return *value == "true";
  if (const auto value = env("BETA")) return *value == "true";
  return false;
}

void print_title(std::string_view title) {
  platform::write(Stream::Out, title_box(title, stdout_colors()));
}

void print_info(std::string_view text) {
  platform::write(Stream::Out, info_line(text, stdout_colors(), term::emoji_supported()));
}

void wait_for_enter() {
  platform::write(Stream::Out, "Press Enter to exit...\n");
  (void)platform::read_stdin_line();
}

int run(const std::vector<std::string>& args) {
  auto setup = prepare_run(args, platform::env_text);
  if (!setup) return setup.error();
  if (setup->line.all || setup->line.watch) return run_fleet(*setup, args);
  const bool unattended = setup->answers.has_value();
  // A log of an unattended run reads as one plain line per finished task.
  if (unattended) term::set_plain_progress_when_not_terminal(true);
  if (device::carries_test_bundle()) {
    platform::write(Stream::Err,
                    "This is a test build: it carries a stand-in for the ADB tools and cannot "
                    "reach a real device.\n");
  }
  print_title("Velmora Epaper Installer");
  print_info(
      "The program will guide you through the installation process of Velmora E-Paper app on your "
      "device.");
  print_info(
      "Please follow the instructions and make sure to keep your device connected until the "
      "installation is complete.");
  platform::write(Stream::Out, "\n");

  device::ConnectOptions connect{.serial = setup->serial};
  if (unattended)
    connect.unattended_wait = std::chrono::seconds(setup->line.wait_seconds.value_or(0));
  auto device = device::connect_device(connect);
  // These ends leave at once, as they always have: nothing after them may print or wait.
  if (!device) platform::exit_process(device.error().exit_status);
  const StagesEnd end = identify_and_install(std::move(*device), args, *setup);
  if (end.exit_now) platform::exit_process(*end.exit_now);
  platform::write(Stream::Out, final_report(end.outcome, stdout_colors(), term::emoji_supported()));
  // Nobody is there to press Enter; the status says how it went.
  if (unattended) return end.outcome ? 0 : kUnattendedFailureStatus;
  wait_for_enter();
  return 0;
}

}  // namespace velmora::app

/*
 * Runs the installer's console session from title to final report. run() connects a device and
 * hands it to identify_and_install, which reads its information, finds an installer for it, asks
 * the questions and runs the tasks. Each stage needs the one before it, and the first failure ends
 * the chain as a StagesEnd. That value tells run() either to print the final report and wait for
 * Enter or to exit at once with a status. The text builders take colour and emoji support as
 * arguments, so they give the same text for the same input.
 */
#include "entry.h"

#include "args/mod.h"
#include "device/adb_tools.h"
#include "device/connect.h"
#include "device/identify.h"
#include "installer/epaper_installer.h"
#include "platform/console.h"
#include "platform/env.h"
#include "term/style.h"
#include "util/abort.h"
#include "util/tasks.h"

namespace velmora::entry {
namespace {

using platform::Stream;
using term::Attribute;
using term::Color;
using term::Style;

// Columns between the two borders; a full box line is 102 wide.
constexpr std::size_t kBoxInner = 100;
constexpr Style kTitleStyle{Color::Blue, Attribute::Bold};
constexpr Style kInfoStyle{std::nullopt, Attribute::Dim};
constexpr Style kSuccessStyle{Color::Green, Attribute::Bold};
constexpr Style kFailureHeadingStyle{Color::Red, Attribute::Bold};
constexpr Style kFailureMessageStyle{Color::Red, Attribute::None};

// The fallback brings its own trailing space and info_line adds another, so the plain form has two
// spaces before the text.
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
  // Must be checked before outcome: the ends that set it leave outcome default-constructed, which
  // reads as success.
  std::optional<int> exit_now;
};

StagesEnd report(Result<void> outcome) {
  return StagesEnd{std::move(outcome), std::nullopt};
}

// Stages 6 to 12: everything from identification to the end of the installation. The installer
// object and the options are released when this returns, before the final report.
StagesEnd identify_and_install(adb::DeviceHandle device, const std::vector<std::string>& args) {
  auto info = device::read_device_info(device);
  if (!info) return report(fail(std::move(info.error())));
  device::print_device_info(*info);
  platform::write(Stream::Out, "\n");

  // The device and its information are moved into the installer here, so everything later must go
  // through the installer object.
  auto installer = installer::check_support(std::move(device), std::move(*info));
  if (!installer) return report(fail(std::move(installer.error())));

  const installer::DeviceInstaller& checked = **installer;
  // Ownership is passed as a callback, so the device is asked only if the questionnaire calls it.
  // The lambda refers to the installer, which outlives the call.
  auto options = args::run_questionnaire(checked.device_info().serial,
                                         [&] { return checked.is_app_device_owner(); });
  if (!options) {
    // The error is one of two kinds: a prompt that failed ends the run with the abort status,
    // while an InstallerError goes to the final report.
    if (const auto* prompt = std::get_if<term::PromptError>(&options.error())) {
      util::print_abort(prompt->message);
      return StagesEnd{{}, util::kAbortStatus};
    }
    return report(fail(std::get<InstallerError>(std::move(options.error()))));
  }
  platform::write(Stream::Out, "\n");

  // Applied only now, so that every question saw the regular package name.
  (*installer)->set_beta(beta_switch(args, platform::env_text));
  auto tasks = (*installer)->install(*options);
  if (!tasks) return report(fail(std::move(tasks.error())));
  // install() can fail in two ways: an error in place of the task list, reported above, or a list
  // holding a failed task, which is printed here and ends the run without a final report.
  if (const installer::TaskReport* failed = tasks->failure()) {
    util::print_task_failure(*failed->error);
    return StagesEnd{{}, util::kTaskFailureStatus};
  }
  return report({});
}

}  // namespace

std::string title_box(std::string_view title, bool colors) {
  const std::string rule = "+" + std::string(kBoxInner, '-') + "+\n";
  const std::string blank = "|" + std::string(kBoxInner, ' ') + "|\n";
  // Measured on the unpainted title, so colour codes added later do not shift the right border.
  const std::size_t width = term::display_width(title);
  // A title wider than the box gets no padding; the unsigned subtraction would wrap round
  // otherwise. A 24-column title leaves 76, so 38 spaces on each side; with 75 left, the split is
  // 37 and 38.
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
         term::paint(outcome.error().message(), kFailureMessageStyle, colors) + "\n";
}

// The first source that is present decides: the argument, then BS_BETA, then BETA. BS_BETA set to
// "false" gives false even when BETA is "true". Only the exact text "true" switches it on, so "1"
// or "TRUE" does not.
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

  auto device = device::connect_device();
  // These ends leave at once, as they always have: nothing after them may print or wait.
  if (!device) platform::exit_process(device.error().exit_status);
  const StagesEnd end = identify_and_install(std::move(*device), args);
  // Comes before the final report, so a task failure or an abort already printed is not followed
  // by a success text.
  if (end.exit_now) platform::exit_process(*end.exit_now);
  platform::write(Stream::Out, final_report(end.outcome, stdout_colors(), term::emoji_supported()));
  wait_for_enter();
  return 0;
}

}  // namespace velmora::entry

#include "app/screen.h"

#include "device/adb_tools.h"
#include "packages/signer_check.h"
#include "platform/console.h"
#include "platform/text.h"
#include "term/style.h"

namespace velmora::app {
namespace {

using platform::Stream;
using term::Attribute;
using term::Color;
using term::Style;

constexpr std::size_t kBoxInner = 100;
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

std::string final_report(const Result<void>& outcome, bool colors, bool emoji,
                         std::string_view run) {
  if (outcome) {
    return "\n" + std::string(pick(kSuccessMarker, emoji)) + " " +
           term::paint(std::string(run) + " completed successfully!", kSuccessStyle, colors) + "\n";
  }
  return "\n" + std::string(pick(kFailureMarker, emoji)) + " " +
         term::paint(std::string(run) + " failed:", kFailureHeadingStyle, colors) + "\n" +
         term::paint(
             platform::escape_for_display(outcome.error().message(), platform::TextShape::Lines),
             kFailureMessageStyle, colors) +
         "\n";
}

void print_title(std::string_view title) {
  platform::write(Stream::Out, title_box(title, stdout_colors()));
}

void print_info(std::string_view text) {
  platform::write(Stream::Out, info_line(text, stdout_colors(), term::emoji_supported()));
}

void print_final_report(const Result<void>& outcome, std::string_view run) {
  platform::write(Stream::Out,
                  final_report(outcome, stdout_colors(), term::emoji_supported(), run));
}

void print_refusal(std::string_view reason) {
  platform::write(Stream::Out,
                  "\n" +
                      term::paint("Installation failed:", kFailureHeadingStyle, stdout_colors()) +
                      "\n" + std::string(reason) + "\n");
}

void wait_for_enter() {
  platform::write(Stream::Out, "Press Enter to exit...\n");
  (void)platform::read_stdin_line();
}

void print_test_build_notice() {
  if (!device::carries_test_bundle()) return;
  platform::write(Stream::Err,
                  "This is a test build: it carries a stand-in for the ADB tools and cannot reach "
                  "a real device.\n");
}

void print_unpinned_signers_notice(platform::Stream stream) {
  platform::write(stream, std::string(packages::unpinned_signers_notice()) + "\n");
}

}  // namespace velmora::app

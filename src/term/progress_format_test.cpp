/*
 * Checks the text of progress lines against exact strings, mostly through tables of inputs and
 * expected output. The small formatters are tested first, then the bar and plain lines built from
 * them, so a change to a byte or time format fails in both places. Widths in the layout tests are
 * chosen to leave a known number of columns for the bar or the message, and must be recomputed
 * when a field changes length.
 */
#include "term/progress_format.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora::term {
namespace {

// Joining one full cycle pins both the order and the number of frames; the next tick must start
// again at the first.
TEST(SpinnerFrames, CycleThroughAllButTheBlank) {
  const std::string all = "⠁⠁⠉⠙⠚⠒⠂⠂⠒⠲⠴⠤⠄⠄⠤⠠⠠⠤⠦⠖⠒⠐⠐⠒⠓⠋⠉⠈⠈";
  std::string seen;
  for (std::size_t tick = 0; tick < kSpinnerCycle; ++tick) seen += spinner_frame(tick);
  EXPECT_EQ(seen, all);
  EXPECT_EQ(spinner_frame(kSpinnerCycle), spinner_frame(0));
  EXPECT_EQ(kFinalSpinnerFrame, " ");
}

TEST(RenderSpinnerLine, LayoutAndCut) {
  struct Case {
    const char* prefix;
    const char* frame;
    const char* message;
    std::size_t width;
    const char* line;
  };
  // The prefix, frame and blanks take 4 columns with "*", so a width of 10 leaves six digits. In
  // the last case the emoji makes that 5 of 6 columns; the first wide character needs two, so it
  // is dropped whole. The string holding \x9B is split because the digits of "31m" would otherwise
  // be read as part of the hex escape.
  const Case cases[] = {
      {"\xF0\x9F\x93\xA6", "⠁", "Installing", 80, "\xF0\x9F\x93\xA6 ⠁ Installing"},
      {"", " ", "Done", 80, "   Done"},
      {"*", "⠁", "0123456789", 10, "* ⠁ 012345"},
      {"*", "⠁", "a\nb\tc\rd", 80, "* ⠁ a\\nb\\tc\\rd"},
      {"*", "⠁",
       "BDL\x1b]0;owned\x07\xC2\x9B"
       "31m",
       80, "* ⠁ BDL\\x1b]0;owned\\x07<U+009B>31m"},
      {"\xF0\x9F\x93\xA6", "⠁", "xyz", 4, "\xF0\x9F\x93\xA6 ⠁"},  // emoji: 2 columns
      {"\xF0\x9F\x93\xA6", "⠁", "\xE6\x97\xA5\xE6\x9C\xAC", 6, "\xF0\x9F\x93\xA6 ⠁ "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_spinner_line(c.prefix, c.frame, c.message, c.width), c.line) << c.message;
  }
}

TEST(FormatBytes, BinaryUnits) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // Covers both sides of the step from bytes to KiB, the rounding step to MiB, and the largest
  // input, which stays in EiB because there is no higher unit.
  const Case cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {1024 * 1024 - 1, "1.00 MiB"},  // 1023.999 KiB rounds up into the next unit
      {1572864, "1.50 MiB"},
      {64ull << 20, "64.00 MiB"},
      {(3ull << 30) + (1ull << 28), "3.25 GiB"},
      {1ull << 40, "1.00 TiB"},
      {1ull << 60, "1.00 EiB"},
      {UINT64_MAX, "16.00 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;
}

TEST(FormatElapsed, HoursMinutesSeconds) {
  EXPECT_EQ(format_elapsed(0), "00:00:00");
  EXPECT_EQ(format_elapsed(65), "00:01:05");
  EXPECT_EQ(format_elapsed(3600 + 59 * 60 + 59), "01:59:59");
  // Hours are not wrapped into days, so a third digit appears.
  EXPECT_EQ(format_elapsed(100 * 3600), "100:00:00");
}

TEST(FormatRemaining, OneDigitAfterThePoint) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {{12.5, "12.5s"},   {0, "0.0s"},  {0.04, "0.0s"},        {0.06, "0.1s"},
                        {3600, "3600.0s"}, {-1, "0.0s"}, {std::nan(""), "0.0s"}};
  for (const auto& c : cases) EXPECT_EQ(format_remaining(c.seconds), c.text) << c.seconds;
}

TEST(EstimateRemaining, FromTheAverageRate) {
  EXPECT_DOUBLE_EQ(estimate_remaining(25, 100, 5.0), 15.0);
  EXPECT_DOUBLE_EQ(estimate_remaining(0, 100, 5.0), 0.0);
  EXPECT_DOUBLE_EQ(estimate_remaining(100, 100, 5.0), 0.0);
  // More bytes than the total must not wrap the unsigned difference into a huge estimate.
  EXPECT_DOUBLE_EQ(estimate_remaining(150, 100, 5.0), 0.0);
  EXPECT_DOUBLE_EQ(estimate_remaining(10, 100, 0.0), 0.0);
}

TEST(RenderBarLine, FieldsAndBarWidth) {
  BarSnapshot bar{"⠁", 65, 1572864, 4ull << 20, 12.5};
  // The fields take 41 columns ("⠁ [00:01:05] [" and "] 1.50 MiB/4.00 MiB (12.5s)"): 16 are left.
  EXPECT_EQ(render_bar_line(57, bar, false),
            "⠁ [00:01:05] [██████░░░░░░░░░░] 1.50 MiB/4.00 MiB (12.5s)");
  // Too narrow for any bar: the line is cut to the width.
  EXPECT_EQ(render_bar_line(20, bar, false), "⠁ [00:01:05] [] 1.50");

  // The fields take 32 columns here, leaving 5 for the bar, which is full when done equals or
  // passes the total.
  BarSnapshot done{"⠉", 0, 10, 10, 0};
  EXPECT_EQ(render_bar_line(37, done, false), "⠉ [00:00:00] [█████] 10 B/10 B (0.0s)");
  BarSnapshot over{"⠉", 0, 20, 10, 0};
  EXPECT_EQ(render_bar_line(37, over, false), "⠉ [00:00:00] [█████] 20 B/10 B (0.0s)");
  // A total of 0 counts as complete: a full bar and no division by zero. The shorter byte counts
  // take 30 columns, so 35 leaves 5 again.
  BarSnapshot empty_total{"⠉", 0, 0, 0, 0};
  EXPECT_EQ(render_bar_line(35, empty_total, false), "⠉ [00:00:00] [█████] 0 B/0 B (0.0s)");
}

TEST(RenderBarLine, UnknownLengthShowsBytesDoneOnly) {
  BarSnapshot bar{"⠁", 3, 2048, std::nullopt, 0};
  EXPECT_EQ(render_bar_line(80, bar, false), "⠁ [00:00:03] 2.00 KiB");
}

TEST(RenderBarLine, Colours) {
  // The fields take 30 visible columns, so 34 leaves 4, half of them done. The escape codes must
  // not count, or the bar would shrink.
  BarSnapshot bar{"⠁", 1, 1, 2, 1.0};
  EXPECT_EQ(render_bar_line(34, bar, true),
            "\x1b[32m⠁\x1b[0m [00:00:01] [\x1b[36m██\x1b[0m\x1b[34m░░\x1b[0m] 1 B/2 B (1.0s)");
  // A line cut short still ends with the reset code.
  EXPECT_EQ(render_bar_line(16, bar, true), "\x1b[32m⠁\x1b[0m [00:00:01] [] \x1b[0m");
}

// The lines a log gets instead of an animated display: whole, and never with an escape sequence
// or a carriage return, whatever the message holds.
TEST(RenderPlainLines, SpinnerLineIsTheFinishedLineUncut) {
  struct Case {
    const char* prefix;
    std::string message;
    std::string line;
  };
  // Three blanks follow the prefix: one on each side of the final frame, which is itself a blank.
  // The 300-character message shows that no width applies.
  const Case cases[] = {
      {"*", "Done working", "*   Done working"},
      {"", "Own text", "   Own text"},
      {"\xF0\x9F\x93\xA6", "Webview updated", "\xF0\x9F\x93\xA6   Webview updated"},
      {"*", std::string(300, 'x'), "*   " + std::string(300, 'x')},
      {"*", "a\r\x1b[2Kb\nc", "*   a\\r\\x1b[2Kb\\nc"},
  };
  for (const auto& c : cases) {
    const std::string line = render_plain_spinner_line(c.prefix, c.message);
    EXPECT_EQ(line, c.line) << c.message;
    EXPECT_EQ(line.find_first_of("\r\x1b\n"), std::string::npos) << line;
  }
}

TEST(RenderPlainLines, BarLineIsElapsedAndBytes) {
  struct Case {
    BarSnapshot bar;
    const char* line;
  };
  // The remaining time of 3.0 in the second case must not appear in the line. 3725 seconds split
  // into 1 hour, 2 minutes and 5 seconds.
  const Case cases[] = {
      {{"⠁", 0, 0, 1, 0}, "[00:00:00] 0 B/1 B"},
      {{"⠁", 3, 524288, 1048576, 3.0}, "[00:00:03] 512.00 KiB/1.00 MiB"},
      {{"⠁", 3725, 200100, 200100, 0}, "[01:02:05] 195.41 KiB/195.41 KiB"},
      {{"⠁", 61, 2048, std::nullopt, 0}, "[00:01:01] 2.00 KiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_plain_bar_line(c.bar), c.line) << c.line;
}

}  // namespace
}  // namespace velmora::term

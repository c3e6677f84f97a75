// The console progress display in a real terminal (tmux) and off a terminal, by the progress
// probe: animated, plain (TERM=dumb, or opted in off a terminal) and hidden.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tmux_harness.h"

namespace velmora::term {
namespace {

using tmuxharness::Terminal;

bool includes(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// The plain lines "lines" leaves, the bar's elapsed time left out ("[00:00:0N]").
void expect_plain_lines(const std::string& text) {
  const std::string head = "*   Done working\n!   It broke\n[00:00:0";
  ASSERT_TRUE(text.starts_with(head)) << text;
  EXPECT_EQ(text.substr(head.size() + 1), "] 512.00 KiB/1.00 MiB\n") << text;
}

TEST(PlainProgress, OffATerminalOnlyWhenAskedFor) {
  const auto plain = tmuxharness::run_plain({PROGRESS_PROBE, "lines", "plain"});
  EXPECT_EQ(plain.exit_status, 0);
  EXPECT_EQ(plain.out, "end\n");
  expect_plain_lines(plain.err);
  EXPECT_FALSE(includes(plain.err, "\x1b"));
  EXPECT_FALSE(includes(plain.err, "\r"));

  // Not asked for: nothing, as before.
  const auto hidden = tmuxharness::run_plain({PROGRESS_PROBE, "lines"});
  EXPECT_EQ(hidden.exit_status, 0);
  EXPECT_EQ(hidden.out, "end\n");
  EXPECT_EQ(hidden.err, "");
}

TEST(PlainProgress, TermDumbWritesNoCursorMovementOrColours) {
  // Held until the recording runs, so that it holds the probe's output from its first byte and
  // nothing else.
  Terminal term({.command = {PROGRESS_PROBE, "lines"}, .env = {{"TERM", "dumb"}}, .hold = true});
  term.record_output();
  ASSERT_TRUE(term.start());
  EXPECT_EQ(term.wait_for_exit(), 0);
  const auto written = term.recorded_output();
  ASSERT_TRUE(written);
  EXPECT_FALSE(includes(*written, "\x1b")) << *written;
  // The terminal turns each line break into CR LF; no other carriage return is written.
  std::string lines = *written;
  std::erase(lines, '\r');
  EXPECT_EQ(std::count(written->begin(), written->end(), '\r'),
            std::count(written->begin(), written->end(), '\n'));
  ASSERT_TRUE(lines.ends_with("end\n")) << lines;
  expect_plain_lines(lines.substr(0, lines.size() - 4));
}

TEST(AnimatedBar, FrameAndElapsedTimeMoveWhileNoBytesArrive) {
  // Echo off: the Enter that ends the stall must not move the cursor off the bar's line.
  Terminal term({.command = {PROGRESS_PROBE, "stall"}, .columns = 80, .input_echo = false});
  ASSERT_TRUE(term.wait_for_text("500 B/1000 B"));
  ASSERT_TRUE(term.wait_for_text("[00:00:01]"));
  std::set<std::string> frames;
  EXPECT_TRUE(term.wait_for_screen(
      [&](const std::string& screen) {
        const auto at = screen.find(" [00:00:");
        if (at != std::string::npos && screen.find('\n') + 1 == screen.size()) {
          frames.insert(screen.substr(0, at));
        }
        return frames.size() >= 2;
      },
      "a second frame of the bar"))
      << "the frame should keep turning";
  EXPECT_TRUE(includes(term.screen(), "500 B/1000 B"));
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(term.screen(), "end\n");
}

}  // namespace
}  // namespace velmora::term

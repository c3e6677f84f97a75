// The console progress display in a real terminal (tmux) and off a terminal, by the progress
// probe: animated, plain (TERM=dumb, or opted in off a terminal) and hidden.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tmux_harness.h"

namespace velmora::term {
namespace {

using tmuxharness::Terminal;

bool contains(const std::string& haystack, std::string_view needle) {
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
  EXPECT_FALSE(contains(plain.err, "\x1b"));
  EXPECT_FALSE(contains(plain.err, "\r"));

  // Not asked for: nothing, as before.
  const auto hidden = tmuxharness::run_plain({PROGRESS_PROBE, "lines"});
  EXPECT_EQ(hidden.exit_status, 0);
  EXPECT_EQ(hidden.out, "end\n");
  EXPECT_EQ(hidden.err, "");
}

TEST(PlainProgress, TermDumbWritesNoCursorMovementOrColours) {
  // Input echo is off while the test waits to start, so that the recording holds the probe alone.
  Terminal term(
      {.command = {"sh", "-c", "stty -echo; read go; stty echo; exec \"$0\" lines", PROGRESS_PROBE},
       .env = {{"TERM", "dumb"}}});
  term.record_output();
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  const auto written = term.recorded_output();
  ASSERT_TRUE(written);
  EXPECT_FALSE(contains(*written, "\x1b")) << *written;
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
  Terminal term(
      {.command = {"sh", "-c", "stty -echo; exec \"$0\" stall", PROGRESS_PROBE}, .columns = 80});
  ASSERT_TRUE(term.wait_for_text("500 B/1000 B"));
  std::set<std::string> frames;
  ASSERT_TRUE(term.wait_for_text("[00:00:01]"));
  for (int i = 0; i < 20; ++i) {
    const auto lines = term.lines();
    if (lines.size() == 1 && lines[0].find(" [00:00:") != std::string::npos) {
      frames.insert(lines[0].substr(0, lines[0].find(" [00:00:")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_GE(frames.size(), 2u) << "the frame should keep turning";
  EXPECT_TRUE(contains(term.screen(), "500 B/1000 B"));
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(term.screen(), "end\n");
}

}  // namespace
}  // namespace velmora::term

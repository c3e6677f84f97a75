// The task runner in a real terminal (tmux) and with standard error redirected to a file.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tmux_harness.h"

namespace velmora::tasks {
namespace {

using tmuxharness::Terminal;

std::vector<std::string> lines_of(const std::string& screen) {
  std::vector<std::string> out;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) out.push_back(std::move(line));
  return out;
}

TEST(TaskRunner, SuccessOwnTextAndFailureEndTheProcess) {
  Terminal term({.command = {TASKS_PROBE, "tasks"}});
  EXPECT_EQ(term.wait_for_exit(), 1);
  EXPECT_EQ(term.screen(),
            "*   Done working\n"
            "   Own text\n"
            "*   It broke\n"
            "DeviceOwner(AlreadyOwned)\n");
}

TEST(TaskRunner, EmojiPrefixWithWtSession) {
  Terminal term({.command = {TASKS_PROBE, "tasks"}, .env = {{"WT_SESSION", "1"}}});
  EXPECT_EQ(term.wait_for_exit(), 1);
  EXPECT_EQ(term.screen(),
            "\xF0\x9F\x93\xA6   Done working\n"
            "\xE2\x9C\x85   Own text\n"
            "\xF0\x9F\x93\xA6   It broke\n"
            "DeviceOwner(AlreadyOwned)\n");
}

TEST(TaskRunner, SpinnerAnimatesOnOneLine) {
  // The probe spins until Enter, which echo off keeps from moving the cursor.
  Terminal term({.command = {TASKS_PROBE, "spin"}, .input_echo = false});
  ASSERT_TRUE(term.wait_for_text("Spinning"));
  std::set<std::string> frames;
  EXPECT_TRUE(term.wait_for_screen(
      [&](const std::string& screen) {
        const auto lines = lines_of(screen);
        if (lines.size() == 1 && lines[0].size() > 2 && lines[0].ends_with(" Spinning")) {
          frames.insert(lines[0].substr(2, lines[0].size() - 2 - 9));
        }
        return frames.size() >= 3;
      },
      "three frames of the spinner"))
      << "the frame should keep advancing";
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(term.screen(), "*   Spun\n");
}

TEST(TaskRunner, LongMessageIsCutToTheWidth) {
  Terminal term({.command = {TASKS_PROBE, "long"}, .columns = 40, .rows = 10, .input_echo = false});
  ASSERT_TRUE(term.wait_for_text("xxxxxxxxxx"));
  const auto lines = term.lines();
  ASSERT_EQ(lines.size(), 1u) << term.screen();
  ASSERT_GE(lines[0].size(), 36u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 36), std::string(36, 'x'));
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(term.screen(), "*   Spun\n");
}

TEST(ByteBar, SuccessLeavesNoLine) {
  // The probe holds the bar half-way until Enter (echo off, as above).
  Terminal term({.command = {TASKS_PROBE, "bar-ok"}, .columns = 80, .input_echo = false});
  ASSERT_TRUE(term.wait_for_text("512.00 KiB/1.00 MiB ("));
  const std::string running = term.screen();
  EXPECT_NE(running.find(" [00:00:0"), std::string::npos) << running;
  EXPECT_NE(running.find("\xE2\x96\x88"), std::string::npos) << running;  // █
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(term.screen(), "bar gone\n");
}

TEST(ByteBar, FailureLeavesTheBarWhereItStopped) {
  Terminal term({.command = {TASKS_PROBE, "bar-fail"}, .columns = 80});
  EXPECT_EQ(term.wait_for_exit(), 1);
  const auto lines = term.lines();
  ASSERT_EQ(lines.size(), 2u) << term.screen();
  EXPECT_NE(lines[0].find("] 512.00 KiB/1.00 MiB ("), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("s)")) << lines[0];
  EXPECT_EQ(lines[1], "IOError(IoError(0, \"connection lost\"))");
  // The bar's done part is cyan and the rest blue.
  const std::string styled = term.screen_with_escapes();
  EXPECT_NE(styled.find("\x1b[36m\xE2\x96\x88"), std::string::npos) << styled;
  EXPECT_NE(styled.find("\x1b[34m\xE2\x96\x91"), std::string::npos) << styled;
}

TEST(TaskRunner, NothingDrawnWhenStandardErrorIsNotATerminal) {
  for (const char* mode : {"tasks", "bar-fail"}) {
    SCOPED_TRACE(mode);
    const auto run = tmuxharness::run_plain({TASKS_PROBE, mode});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, mode == std::string("tasks") ? "DeviceOwner(AlreadyOwned)\n"
                                                    : "IOError(IoError(0, \"connection lost\"))\n");
  }
}

}  // namespace
}  // namespace velmora::tasks

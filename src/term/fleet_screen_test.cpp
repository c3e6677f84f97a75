// The several-device screen drawn into a small terminal model, so that the cursor movement is
// checked by what ends up on the screen rather than by the bytes.
#include "term/fleet_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "term/style.h"

namespace velmora::term {
namespace {

using Clock = std::chrono::steady_clock;

// Collects the screen's writes and replays them on a grid of lines: printable text, "\r",
// "\n", cursor up ("ESC [ N A") and clear to the end of the screen ("ESC [ J").
class FakeTerminal {
 public:
  explicit FakeTerminal(std::size_t columns) : columns_(columns) {}

  ScreenOutput output() {
    return {[this](std::string_view text) {
              std::lock_guard lock(mutex_);
              writes_.emplace_back(text);
            },
            [this] { return columns_; }, false,
            [this](bool visible) {
              std::lock_guard lock(mutex_);
              cursor_changes_.push_back(visible);
            }};
  }

  // Each cursor change asked for, in order (false: hidden).
  std::vector<bool> cursor_changes() {
    std::lock_guard lock(mutex_);
    return cursor_changes_;
  }

  std::size_t writes() {
    std::lock_guard lock(mutex_);
    return writes_.size();
  }

  std::string bytes() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& write : writes_) all += write;
    return all;
  }

  // The lines on the screen after every write, trailing empty lines dropped.
  std::vector<std::string> screen() {
    std::vector<std::string> lines(1);
    std::size_t row = 0, column = 0;
    const std::string all = bytes();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const char c = all[i];
      if (c == '\r') {
        column = 0;
      } else if (c == '\n') {
        ++row;
        column = 0;
        if (lines.size() <= row) lines.resize(row + 1);
      } else if (c == '\x1b') {
        const std::size_t end = all.find_first_of("AJ", i);
        const std::string digits = all.substr(i + 2, end - i - 2);
        if (all[end] == 'A') {
          row -= std::min(row, digits.empty() ? std::size_t{1} : std::stoul(digits));
        } else {
          lines.resize(row + 1);
          lines[row].resize(std::min(lines[row].size(), column));
        }
        i = end;
      } else {
        if (lines[row].size() <= column) lines[row].resize(column + 1, ' ');
        lines[row][column++] = c;
      }
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> writes_;
  std::vector<bool> cursor_changes_;
  std::size_t columns_;
};

TEST(FleetScreen, RowsRedrawInPlaceAndFinishedOnesMoveAbove) {
  FakeTerminal terminal(60);
  FleetScreen screen(FleetScreen::Mode::Animated, terminal.output());
  const auto a = screen.add_row("VLM-A", "BDL4330QL");
  const auto b = screen.add_row("VLM-B", "BDL4330QL");
  const auto c = screen.add_row("VLM-C", "BDL5520QL");
  screen.set_task(a, "Stopping Papyrix");
  screen.set_task(b, "Checking app version");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  screen.set_task(a, "Updating app");
  screen.set_transfer(a, 50, 200);
  screen.finish_row(b, DeviceRow::State::Failed, "Checking app version");
  screen.print("VLM-D: left alone\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  screen.set_task(c, "Setting time settings");
  screen.stop();

  const std::vector<std::string> lines = terminal.screen();
  ASSERT_EQ(lines.size(), 4u) << terminal.bytes();
  EXPECT_EQ(lines[0], "VLM-D: left alone");
  EXPECT_EQ(lines[1], "VLM-B  BDL4330QL  failed: Checking app version");
  EXPECT_TRUE(lines[2].starts_with("VLM-A  BDL4330QL  ")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with(" Updating app  25%")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with(" Setting time settings")) << lines[3];
  // Hidden while the rows were drawn, shown again once.
  EXPECT_EQ(terminal.cursor_changes(), (std::vector<bool>{false, true}));
  // Changes after stop() are not drawn.
  const std::size_t writes = terminal.writes();
  screen.set_task(a, "Starting Epaper app");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(terminal.writes(), writes);
}

TEST(FleetScreen, NoLineIsWiderThanTheTerminal) {
  FakeTerminal terminal(40);
  FleetScreen screen(FleetScreen::Mode::Animated, terminal.output());
  const auto a = screen.add_row("127.0.0.1:40001", "BDL4330QL/00");
  const auto b = screen.add_row("127.0.0.1:40002", "BDL4330QL/00");
  screen.set_task(a, "Setting tethering configuration");
  screen.set_transfer(a, 1, 3);
  screen.finish_row(b, DeviceRow::State::Failed, "Updating trichrome");
  screen.stop();
  const auto lines = terminal.screen();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_LE(display_width(line), 39u) << line;
  EXPECT_TRUE(lines[1].ends_with("33%")) << lines[1];
}

TEST(FleetScreen, AtMostTenDrawingsASecondAndNoneWhileNothingMoves) {
  FakeTerminal terminal(80);
  FleetScreen screen(FleetScreen::Mode::Animated, terminal.output());
  const auto row = screen.add_row("VLM-A", "BDL4330QL");
  screen.set_task(row, "Updating app");
  const auto start = Clock::now();
  std::uint64_t done = 0;
  while (Clock::now() - start < std::chrono::milliseconds(600)) {
    screen.set_transfer(row, ++done, 1'000'000'000);
  }
  const auto elapsed = Clock::now() - start;
  const std::size_t drawings = terminal.writes();
  EXPECT_GE(drawings, 1u);
  EXPECT_LE(drawings, static_cast<std::size_t>(elapsed / std::chrono::milliseconds(100)) + 1);

  // A finished row needs no animation: once it is drawn, the screen stays quiet. Its drawing
  // is waited for, not given a fixed time (the drawing thread may be late on a busy machine);
  // the quiet that follows can only be watched for a while.
  screen.finish_row(row, DeviceRow::State::Done);
  const std::vector<std::string> finished = {"VLM-A  BDL4330QL  done"};
  const auto limit = Clock::now() + std::chrono::seconds(20);
  while (terminal.screen() != finished && Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(terminal.screen(), finished);
  const std::size_t settled = terminal.writes();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(terminal.writes(), settled);
  EXPECT_EQ(terminal.screen(), std::vector<std::string>{"VLM-A  BDL4330QL  done"});
}

TEST(FleetScreen, PlainLinesForFinishedTasksAndDevices) {
  FakeTerminal terminal(80);
  {
    FleetScreen screen(FleetScreen::Mode::Plain, terminal.output());
    const auto a = screen.add_row("VLM-A", "BDL4330QL");
    const auto b = screen.add_row("VLM-B", "BDL4330QL");
    screen.set_task(a, "Stopping Papyrix");
    screen.set_transfer(a, 1, 2);
    screen.task_ended(a, "Papyrix stopped");
    screen.task_ended(b, "Can't update app");
    const auto c = screen.add_row("VLM-C", "BDL4330QL");
    screen.finish_row(b, DeviceRow::State::Failed, "Updating app");
    screen.print("VLM-D: left alone\n");
    screen.finish_row(a, DeviceRow::State::Done);
    screen.finish_row(a, DeviceRow::State::Failed, "ignored");
    screen.finish_row(c, DeviceRow::State::Stopped);
  }
  EXPECT_EQ(terminal.bytes(),
            "VLM-A: Papyrix stopped\n"
            "VLM-B: Can't update app\n"
            "VLM-B: failed: Updating app\n"
            "VLM-D: left alone\n"
            "VLM-A: done\n"
            "VLM-C: stopped\n");
  EXPECT_TRUE(terminal.cursor_changes().empty());
}

}  // namespace
}  // namespace velmora::term

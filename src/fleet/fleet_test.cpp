// The fleet's decisions with stand-ins for the displays and the server's lists: which displays
// are taken, left alone or waited for, the --jobs cap, the --all --wait deadline, a display
// unplugged during its installation and one plugged in twice.
#include "fleet/fleet.h"
#include "fakes/fake_installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fleettest {
namespace {

using namespace velmora;
using namespace std::chrono_literals;
using fleet::DisplayEnd;
using Entries = std::vector<adb::DeviceEntry>;
using Outcome = DisplayEnd::Kind;

const std::string kUnsupportedReason =
    "This device isn't supported for installation: acme X1 (v12)";

using velmora::testing::FakeInstaller;

InstallerError unidentified_error() {
  return InstallerError(adb::AdbError::local("getprop: no answer"));
}
InstallerError unsupported_error() {
  return InstallerError::installer_not_found("acme", "X1", "12");
}

// How a stand-in display answers.
struct Display {
  bool identifies = true;
  bool supported = true;
  DisplayEnd result = {};
};

// Displays by serial; a display not described is a supported one that installs. Installations
// may be held until open() to see what runs at once.
class FakeDisplays final : public fleet::DisplayActions {
 public:
  explicit FakeDisplays(std::map<std::string, Display> displays = {}, bool hold = false)
      : displays_(std::move(displays)), held_(hold) {}

  Result<device::DeviceInfo> identify(const adb::DeviceHandle& device) override {
    std::lock_guard lock(mutex_);
    ++identified_[device.serial];
    if (device.transport_id) transport_ids_.insert(*device.transport_id);
    if (!displays_[device.serial].identifies) {
      return fail(unidentified_error());
    }
    return device::DeviceInfo{device.serial, "rockchip", "BDL-" + device.serial, "11"};
  }
  Result<std::unique_ptr<installer::DeviceInstaller>> check_support(
      adb::DeviceHandle device, device::DeviceInfo info) override {
    bool supported = false;
    {
      std::lock_guard lock(mutex_);
      supported = displays_[device.serial].supported;
    }
    if (!supported) return fail(unsupported_error());
    return std::make_unique<FakeInstaller>(std::move(info));
  }
  DisplayEnd install(const adb::DeviceHandle& device, installer::DeviceInstaller& installer,
                     const std::function<bool()>&) override {
    std::unique_lock lock(mutex_);
    EXPECT_EQ(installer.device_info().serial, device.serial);
    ++running_;
    most_at_once_ = std::max(most_at_once_, running_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    --running_;
    return displays_[device.serial].result;
  }

  void left_alone(const adb::DeviceHandle&, const DisplayEnd& end) override {
    std::lock_guard lock(mutex_);
    told_.push_back(end);
  }
  // The displays left alone that the actions were told of, by serial.
  std::vector<DisplayEnd> told() {
    std::lock_guard lock(mutex_);
    std::vector<DisplayEnd> ends = told_;
    std::sort(ends.begin(), ends.end(),
              [](const auto& a, const auto& b) { return a.serial < b.serial; });
    return ends;
  }

  void wait_running(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ >= count; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  int identified(const std::string& serial) {
    std::lock_guard lock(mutex_);
    return identified_[serial];
  }
  int most_at_once() {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }
  // The transport ids the displays were reached by.
  std::set<std::uint64_t> transport_ids() {
    std::lock_guard lock(mutex_);
    return transport_ids_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Display> displays_;
  std::map<std::string, int> identified_;
  std::set<std::uint64_t> transport_ids_;
  std::vector<DisplayEnd> told_;
  bool held_;
  int running_ = 0;
  int most_at_once_ = 0;
};

// The screen's plain lines, kept for the test.
class Screen {
 public:
  Screen()
      : screen_(term::FleetScreen::Mode::Plain,
                term::ScreenOutput{[this](std::string_view text) {
                                     std::lock_guard lock(mutex_);
                                     text_ += text;
                                   },
                                   [] { return std::size_t{120}; }}) {}
  term::FleetScreen& get() { return screen_; }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  term::FleetScreen screen_;  // last: it writes into the members above
};

// A script of the server's lists: each step a list or a lost server; after the last step the
// lists end at once, or (`hold_at_end`) only when stopped, as a live server that stays quiet.
class ScriptedLists final : public fleet::DeviceLists {
 public:
  struct Step {
    Entries entries;
    bool lost = false;
  };
  ScriptedLists(std::vector<Step> steps, bool hold_at_end)
      : steps_(steps.begin(), steps.end()), hold_at_end_(hold_at_end) {}

  adb::AdbResult<std::optional<Entries>> next() override {
    std::unique_lock lock(mutex_);
    if (!stopped_ && !steps_.empty()) {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      if (step.lost) return tl::unexpected(adb::AdbError::local("server went away"));
      return std::optional<Entries>(std::move(step.entries));
    }
    if (hold_at_end_) stopped_cv_.wait(lock, [&] { return stopped_; });
    return std::optional<Entries>();
  }
  void stop() override {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stopped_cv_.notify_all();
  }
  std::size_t left() {
    std::lock_guard lock(mutex_);
    return steps_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_cv_;
  std::deque<Step> steps_;
  bool hold_at_end_;
  bool stopped_ = false;
};

DisplayEnd done(const std::string& serial) {
  return {serial, "BDL-" + serial, Outcome::Installed, {}, {}};
}

TEST(FleetDecisions, DecidesWhichDisplaysToTakeLeaveAloneOrWaitFor) {
  struct Case {
    const char* name;
    fleet::FleetSettings settings;
    std::map<std::string, Display> displays;
    std::vector<Entries> lists;  // offered one after the other, each once the work has ended
    std::vector<DisplayEnd> outcomes;
    std::vector<std::string> lines;  // on the screen
    std::size_t attempted;           // what the run's exit status is chosen from, with the ends
  };
  const fleet::FleetSettings all{};
  const fleet::FleetSettings watch{.watch = true};
  const Case cases[] = {
      {"ready displays are installed",
       all,
       {},
       {{{"S1", "device"}, {"S2", "device"}}},
       {done("S1"), done("S2")},
       {"S1: done", "S2: done"},
       2},
      {"an unsupported display is left alone with the reason",
       all,
       {{"S1", {.supported = false}}},
       {{{"S1", "device"}}},
       {{.serial = "S1",
         .model = "BDL-S1",
         .kind = Outcome::LeftAlone,
         .reason = kUnsupportedReason,
         .error = unsupported_error(),
         .why = DisplayEnd::Why::NotSupported}},
       {"S1: left alone: " + kUnsupportedReason},
       0},
      {"a display that cannot be identified fails",
       all,
       {{"S1", {.identifies = false}}},
       {{{"S1", "device"}}},
       {{.serial = "S1",
         .kind = Outcome::Failed,
         .reason = "getprop: no answer",
         .error = unidentified_error()}},
       {"S1: failed: getprop: no answer"},
       1},
      {"a failed task fails the run",
       all,
       {{"S1",
         {.result = {.kind = Outcome::Failed, .task = "Updating app", .reason = "HTTP 500"}}}},
       {{{"S1", "device"}}},
       {{"S1", "BDL-S1", Outcome::Failed, "Updating app", "HTTP 500"}},
       {"S1: failed: Updating app"},
       1},
      {"--all leaves a display that is not ready alone",
       all,
       {},
       {{{"S1", "unauthorized"}, {"S2", "device"}}},
       {{.serial = "S1",
         .kind = Outcome::LeftAlone,
         .reason = "state unauthorized",
         .why = DisplayEnd::Why::NotReady},
        done("S2")},
       {"S1: left alone: state unauthorized", "S2: done"},
       1},
      {"--watch waits for an unauthorized display until it is ready",
       watch,
       {},
       {{{"S1", "unauthorized"}}, {{"S1", "unauthorized"}}, {{"S1", "device"}}},
       {done("S1")},
       {"S1: unauthorized, waiting until it is ready", "S1: done"},
       1},
      {"--watch says nothing of the states a display passes through",
       watch,
       {},
       {{{"S1", "offline"}}, {{"S1", "authorizing"}}, {{"S1", "device"}}},
       {done("S1")},
       {"S1: done"},
       1},
      {"the same serial plugged in again is left alone",
       watch,
       {},
       {{{"S1", "device"}}, {}, {{"S1", "device"}}, {{"S1", "device"}}},
       {done("S1")},
       {"S1: done", "S1: already handled in this run, left alone"},
       1},
  };
  for (const auto& c : cases) {
    Screen screen;
    FakeDisplays displays(c.displays);
    fleet::Fleet fleet(c.settings, screen.get(), displays);
    for (const auto& list : c.lists) {
      fleet.offer(list);
      fleet.wait();
    }
    EXPECT_EQ(fleet.outcomes(), c.outcomes) << c.name;
    EXPECT_EQ(fleet::attempted(fleet.outcomes()), c.attempted) << c.name;
    // Plain lines (the stand-in installations print none of their own), in any order across
    // displays: their installations run at once.
    std::vector<std::string> shown;
    std::istringstream text(screen.text());
    for (std::string line; std::getline(text, line);) shown.push_back(line);
    std::vector<std::string> expected = c.lines;
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected) << c.name;
    // A display left alone before it was identified is told, so that its record line counts it.
    std::vector<DisplayEnd> not_ready;
    for (const auto& outcome : c.outcomes) {
      if (outcome.why == DisplayEnd::Why::NotReady) not_ready.push_back(outcome);
    }
    EXPECT_EQ(displays.told(), not_ready) << c.name;
    for (const auto& outcome : c.outcomes) {
      const bool offered_ready = outcome.reason != "state unauthorized";
      EXPECT_EQ(displays.identified(outcome.serial), offered_ready ? 1 : 0) << c.name;
    }
  }
}

TEST(FleetDecisions, DisplaysSharingASerialAreToldApartByPortOrTransportId) {
  const auto at = [](std::optional<std::string> port, std::uint64_t id) {
    return adb::DeviceEntry{"S1", "device", std::move(port), id};
  };
  const auto done_at = [](std::optional<std::string> port) {
    DisplayEnd end = done("S1");
    end.port = std::move(port);
    return end;
  };
  const auto done_with_id = [](std::uint64_t id) {
    DisplayEnd end = done("S1");
    end.transport_id = id;
    return end;
  };
  struct Case {
    const char* name;
    fleet::FleetSettings settings;
    std::vector<Entries> lists;
    std::vector<DisplayEnd> outcomes;
    std::vector<std::string> lines;
    std::set<std::uint64_t> transport_ids;
  };
  const Case cases[] = {
      {"two ports, two displays",
       {},
       {{at("1-1", 3), at("1-2", 4)}},
       {done_at("1-1"), done_at("1-2")},
       {"S1 usb:1-1: done", "S1 usb:1-2: done"},
       {3, 4}},
      // A display plugged back in gets a new transport id; its port says it is the same one.
      {"back into its port it is left alone, into another it is new",
       {.watch = true},
       {{at("1-1", 3)}, {}, {at("1-1", 5)}, {}, {at("1-3", 6)}},
       {done_at("1-1"), done_at("1-3")},
       {"S1 usb:1-1: done", "S1 usb:1-1: already handled in this run, left alone",
        "S1 usb:1-3: done"},
       {3, 6}},
      // Each is shown with its transport id, as adb names it, so the lines read apart too.
      {"no ports: the transport ids tell them apart",
       {},
       {{at(std::nullopt, 7), at(std::nullopt, 8)}},
       {done_with_id(7), done_with_id(8)},
       {"S1 transport_id:7: done", "S1 transport_id:8: done"},
       {7, 8}},
      {"no ports and one display: its serial alone names it",
       {},
       {{at(std::nullopt, 9)}},
       {done("S1")},
       {"S1: done"},
       {9}},
  };
  for (const auto& c : cases) {
    Screen screen;
    FakeDisplays displays;
    fleet::Fleet fleet(c.settings, screen.get(), displays);
    for (const auto& list : c.lists) {
      fleet.offer(list);
      fleet.wait();
    }
    auto outcomes = fleet.outcomes();
    auto expected_outcomes = c.outcomes;
    const auto by_port = [](const DisplayEnd& a, const DisplayEnd& b) {
      return std::tie(a.port, a.transport_id) < std::tie(b.port, b.transport_id);
    };
    std::sort(outcomes.begin(), outcomes.end(), by_port);
    std::sort(expected_outcomes.begin(), expected_outcomes.end(), by_port);
    EXPECT_EQ(outcomes, expected_outcomes) << c.name;
    std::vector<std::string> shown;
    std::istringstream text(screen.text());
    for (std::string line; std::getline(text, line);) shown.push_back(line);
    std::vector<std::string> expected = c.lines;
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected) << c.name;
    EXPECT_EQ(displays.transport_ids(), c.transport_ids) << c.name;
  }
}

TEST(FleetDecisions, FollowsTheListsUntilADisplayIsReadyOrTheWaitEnds) {
  using Step = ScriptedLists::Step;
  const Entries unauthorized = {{"S1", "unauthorized"}};
  const Entries ready = {{"S1", "device"}};
  const DisplayEnd left_alone{.serial = "S1",
                              .kind = Outcome::LeftAlone,
                              .reason = "state unauthorized",
                              .why = DisplayEnd::Why::NotReady};
  struct Case {
    const char* name;
    fleet::FleetSettings settings;
    std::vector<Step> steps;
    bool hold_at_end;
    std::vector<DisplayEnd> outcomes;
    std::optional<std::string> lost;
    std::size_t steps_left;
  };
  const Case cases[] = {
      {"--all takes the first list", {}, {{unauthorized}, {ready}}, true, {left_alone}, {}, 1},
      {"--all --wait takes the first list with a ready display",
       {.wait = 60s},
       {{unauthorized}, {ready}, {{}}},
       true,
       {done("S1")},
       {},
       1},
      // The server stays quiet: the deadline ends the wait, the last list seen is taken.
      {"--all --wait gives up when the wait ends",
       {.wait = 200ms},
       {{unauthorized}},
       true,
       {left_alone},
       {},
       0},
      {"--watch takes every list",
       {.watch = true},
       {{unauthorized}, {ready}},
       false,
       {done("S1")},
       {},
       0},
      {"a lost server ends the lists with the reason",
       {.watch = true},
       {{ready}, {{}, true}, {{{"S2", "device"}}}},
       false,
       {done("S1")},
       "server went away",
       1},
  };
  for (const auto& c : cases) {
    Screen screen;
    FakeDisplays displays;
    ScriptedLists lists(c.steps, c.hold_at_end);
    fleet::Fleet fleet(c.settings, screen.get(), displays);
    EXPECT_EQ(fleet.follow(lists), c.lost) << c.name;
    fleet.wait();
    EXPECT_EQ(fleet.outcomes(), c.outcomes) << c.name;
    EXPECT_EQ(lists.left(), c.steps_left) << c.name;
  }
}

TEST(FleetDecisions, JobsCapHoldsBackTheOtherInstallations) {
  Screen screen;
  FakeDisplays displays({}, true);
  fleet::Fleet fleet({.jobs = 2}, screen.get(), displays);
  fleet.offer({{"S1", "device"}, {"S2", "device"}, {"S3", "device"}, {"S4", "device"}});
  displays.wait_running(2);
  // Room for a third installation to start, were the cap not kept.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(displays.most_at_once(), 2);
  displays.open();
  fleet.wait();
  const std::vector<DisplayEnd> all_done = {done("S1"), done("S2"), done("S3"), done("S4")};
  EXPECT_EQ(fleet.outcomes(), all_done);
  EXPECT_EQ(displays.most_at_once(), 2);
}

// What a station's web page is fed: a display is running from when it is taken until its end,
// with its row once it has one; a display left alone at once never runs.
TEST(FleetDecisions, LiveViewShowsRunningDisplaysWithTheirRowsThenTheirEnds) {
  Screen screen;
  FakeDisplays displays({}, true);
  fleet::Fleet fleet({.jobs = 1}, screen.get(), displays);
  fleet.offer({{"S1", "device"}, {"S2", "device"}, {"S3", "unauthorized"}});
  displays.wait_running(1);
  const std::vector<fleet::LiveDisplay> during = fleet.live();
  ASSERT_EQ(during.size(), 3u);
  EXPECT_TRUE(during[0].running);
  ASSERT_TRUE(during[0].row);
  EXPECT_EQ(during[0].row->model, "BDL-S1");
  EXPECT_EQ(during[0].end.model, "BDL-S1");
  EXPECT_TRUE(during[1].running);  // behind the cap, not identified yet
  EXPECT_FALSE(during[1].row);
  EXPECT_FALSE(during[2].running);
  EXPECT_EQ(during[2].end.why, DisplayEnd::Why::NotReady);
  displays.open();
  fleet.wait();
  const std::vector<fleet::LiveDisplay> after = fleet.live();
  const std::vector<DisplayEnd> ends = fleet.outcomes();
  ASSERT_EQ(after.size(), ends.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_FALSE(after[i].running) << i;
    EXPECT_EQ(after[i].end, ends[i]) << i;
  }
  ASSERT_TRUE(after[0].row);
  EXPECT_EQ(after[0].row->state, term::DeviceRow::State::Done);
  // A display's clock stops at its end.
  const auto first = after[0].elapsed;
  EXPECT_EQ(fleet.live()[0].elapsed, first);
}

// A stop while installations wait behind the cap: the waiting ones never start, are left alone as
// not started, and the actions are told of each, as they are of every display the run ends.
TEST(FleetDecisions, InstallationsAStopKeptFromStartingAreToldAsNotStarted) {
  Screen screen;
  FakeDisplays displays({}, true);
  fleet::Fleet fleet({.jobs = 1}, screen.get(), displays);
  fleet.offer({{"S1", "device"}, {"S2", "device"}, {"S3", "device"}});
  displays.wait_running(1);
  fleet.request_stop();
  displays.open();
  fleet.wait();
  const auto not_started = [](const std::string& serial) {
    return DisplayEnd{.serial = serial,
                      .kind = Outcome::LeftAlone,
                      .reason = "stopped before its installation started",
                      .why = DisplayEnd::Why::NotStarted};
  };
  EXPECT_EQ(fleet.outcomes(),
            (std::vector<DisplayEnd>{done("S1"), not_started("S2"), not_started("S3")}));
  EXPECT_EQ(displays.told(), (std::vector<DisplayEnd>{not_started("S2"), not_started("S3")}));
  EXPECT_EQ(fleet::attempted(fleet.outcomes()), 1u);
}

TEST(FleetDecisions, DisplayUnpluggedDuringItsInstallationIsNamedOnce) {
  Screen screen;
  FakeDisplays displays(
      {{"S1", {.result = {.kind = Outcome::Failed, .task = "Updating app", .reason = "gone"}}}},
      true);
  fleet::Fleet fleet({.watch = true}, screen.get(), displays);
  fleet.offer({{"S1", "device"}});
  displays.wait_running(1);
  fleet.offer({});
  fleet.offer({{"S2", "offline"}});
  displays.open();
  fleet.wait();
  EXPECT_EQ(screen.text(), "S1: disconnected during its installation\nS1: failed: Updating app\n");
  const std::vector<DisplayEnd> failed = {
      {"S1", "BDL-S1", Outcome::Failed, "Updating app", "gone"}};
  EXPECT_EQ(fleet.outcomes(), failed);
}

TEST(FleetDecisions, NothingStartsOnceAStopIsRequested) {
  Screen screen;
  FakeDisplays displays;
  fleet::Fleet fleet({}, screen.get(), displays);
  fleet.request_stop();
  fleet.offer({{"S1", "device"}});
  fleet.wait();
  EXPECT_TRUE(fleet.outcomes().empty());
  EXPECT_EQ(displays.identified("S1"), 0);
}

}  // namespace
}  // namespace fleettest

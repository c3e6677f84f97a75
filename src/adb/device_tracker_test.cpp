// The live device list against Debian's real ADB server, with simulated displays attached and
// detached while the tracker follows.
#include "adb/device_tracker.h"
#include "adb/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "devicesim/real_adb_fixture.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"
#include "platform/deadline.h"

namespace adbtest {
namespace {

using namespace velmora;
using Entries = std::vector<adb::DeviceEntry>;

devicesim::Scenario display(std::string serial) {
  devicesim::DeviceSpec spec;
  spec.serial = std::move(serial);
  devicesim::Scenario scenario;
  scenario.devices = {spec};
  return scenario;
}

bool lists(const Entries& entries, const std::string& serial, const std::string& state) {
  return std::any_of(entries.begin(), entries.end(), [&](const adb::DeviceEntry& entry) {
    return entry.serial == serial && entry.state == state;
  });
}

bool absent(const Entries& entries, const std::string& serial) {
  return std::none_of(entries.begin(), entries.end(),
                      [&](const adb::DeviceEntry& entry) { return entry.serial == serial; });
}

// Stops the tracker if the test has not finished within a minute, so that a server that never
// sends the awaited list fails the test instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(adb::DeviceTracker& tracker)
      : deadline_(std::chrono::seconds(60), [&tracker] { tracker.stop(); }) {}

 private:
  platform::Deadline deadline_;
};

// Reads lists until one satisfies `wanted`; the failure names the last list seen.
::testing::AssertionResult next_until(adb::DeviceTracker& tracker,
                                      const std::function<bool(const Entries&)>& wanted) {
  std::string last = "(none)";
  while (true) {
    auto entries = tracker.next();
    if (!entries) return ::testing::AssertionFailure() << entries.error().diagnostic();
    if (!*entries) return ::testing::AssertionFailure() << "stopped; last list: " << last;
    if (wanted(**entries)) return ::testing::AssertionSuccess();
    last.clear();
    for (const auto& entry : **entries) last += entry.serial + "=" + entry.state + " ";
  }
}

using DeviceTracking = devicesim::RealAdbServerTest;

TEST_F(DeviceTracking, FollowsDisplaysAsTheyAreAttachedAndDetached) {
  auto tracker = adb::DeviceTracker::open(address());
  ASSERT_TRUE(tracker) << tracker.error().diagnostic();
  Watchdog watchdog(*tracker);

  // The first list comes at once and holds what is there now: nothing.
  auto first = tracker->next();
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE((*first)->empty());

  devicesim::Simulator sim_a(display("VLMA")), sim_b(display("VLMB"));
  devicesim::DeviceTransportServer transport_a(sim_a), transport_b(sim_b);
  const auto serial_a = server_.attach(transport_a.port());
  ASSERT_TRUE(serial_a) << serial_a.error();
  EXPECT_TRUE(
      next_until(*tracker, [&](const Entries& e) { return lists(e, *serial_a, "device"); }));

  const auto serial_b = server_.attach(transport_b.port());
  ASSERT_TRUE(serial_b) << serial_b.error();
  EXPECT_TRUE(next_until(*tracker, [&](const Entries& e) {
    return lists(e, *serial_a, "device") && lists(e, *serial_b, "device");
  }));

  server_.adb({"disconnect", *serial_a});
  EXPECT_TRUE(next_until(*tracker, [&](const Entries& e) {
    return absent(e, *serial_a) && lists(e, *serial_b, "device");
  }));
}

TEST_F(DeviceTracking, LongListsGiveEachDisplayATransportIdThatAddressesIt) {
  auto tracker = adb::DeviceTracker::open(address(), adb::DeviceTracker::Form::Long);
  ASSERT_TRUE(tracker) << tracker.error().diagnostic();
  Watchdog watchdog(*tracker);

  devicesim::Simulator sim_a(display("VLMA")), sim_b(display("VLMB"));
  devicesim::DeviceTransportServer transport_a(sim_a), transport_b(sim_b);
  const auto serial_a = server_.attach(transport_a.port());
  const auto serial_b = server_.attach(transport_b.port());
  ASSERT_TRUE(serial_a && serial_b);
  Entries both;
  EXPECT_TRUE(next_until(*tracker, [&](const Entries& e) {
    both = e;
    return lists(e, *serial_a, "device") && lists(e, *serial_b, "device");
  }));
  ASSERT_EQ(both.size(), 2u);
  for (const auto& entry : both) {
    ASSERT_TRUE(entry.transport_id) << entry.serial;
    // Displays on the network have no USB port.
    EXPECT_FALSE(entry.port) << entry.serial;
    // The id alone reaches the display listed with it.
    const adb::DeviceHandle by_id{"", address(), entry.transport_id, std::nullopt, true};
    const auto serial = adb::run_shell_captured(by_id, "getprop ro.serialno");
    ASSERT_TRUE(serial) << serial.error().diagnostic();
    EXPECT_EQ(serial->bytes, entry.serial == *serial_a ? "VLMA\n" : "VLMB\n");
  }
  EXPECT_NE(both[0].transport_id, both[1].transport_id);
}

TEST_F(DeviceTracking, StopEndsAWaitFromAnotherThreadAndEveryLaterOne) {
  auto tracker = adb::DeviceTracker::open(address());
  ASSERT_TRUE(tracker) << tracker.error().diagnostic();
  auto first = tracker->next();
  ASSERT_TRUE(first && *first);

  // Nothing changes, so this wait lasts until stop().
  std::optional<adb::AdbResult<std::optional<Entries>>> waited;
  std::thread waiter([&] { waited = tracker->next(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  tracker->stop();
  waiter.join();
  ASSERT_TRUE(waited.has_value());
  ASSERT_TRUE(*waited) << waited->error().diagnostic();
  EXPECT_FALSE(waited->value().has_value());

  const auto later = tracker->next();
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->has_value());
}

TEST_F(DeviceTracking, ServerGoneIsAnErrorAndNoServerFailsToOpen) {
  auto tracker = adb::DeviceTracker::open(address());
  ASSERT_TRUE(tracker) << tracker.error().diagnostic();
  ASSERT_TRUE(tracker->next());
  server_.adb({"kill-server"});
  // Lists may still come while the server shuts down; the connection's end is an error.
  while (true) {
    const auto entries = tracker->next();
    if (entries) {
      ASSERT_TRUE(entries->has_value());
      continue;
    }
    EXPECT_EQ(entries.error().kind, adb::AdbError::Kind::Protocol);
    break;
  }
  const auto refused = adb::DeviceTracker::open(address());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, adb::AdbError::Kind::Io);
}

}  // namespace
}  // namespace adbtest

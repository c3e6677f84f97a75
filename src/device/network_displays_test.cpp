// A run's network displays through Debian's real ADB server: connected several at once, the
// ones this run connected told apart from those connected before it, let go at the end, and
// tried again by a station.
#include "device/network_displays.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <filesystem>
#include <mutex>
#include <thread>

#include "devicesim/real_adb_fixture.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"

namespace velmora::device {
namespace {

devicesim::Scenario one_display(std::string serial) {
  devicesim::DeviceSpec spec;
  spec.serial = std::move(serial);
  devicesim::Scenario scenario;
  scenario.devices = {spec};
  return scenario;
}

std::string local(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

using NetworkDisplaysTest = devicesim::RealAdbServerTest;

TEST(NetworkDisplaysUnlisted, ListedInAnyStateCountsAsHeld) {
  const std::vector<adb::DeviceEntry> entries = {{"10.0.0.5:5555", "offline"}, {"VLM01", "device"}};
  EXPECT_EQ(NetworkDisplays::unlisted({"10.0.0.5:5555", "10.0.0.6:5555"}, entries),
            std::vector<std::string>{"10.0.0.6:5555"});
}

TEST_F(NetworkDisplaysTest, SeveralAtOnceAndOnlyThisRunsOnesAreLetGo) {
  devicesim::Simulator new_sim(one_display("VLMNEW")), old_sim(one_display("VLMOLD"));
  devicesim::DeviceTransportServer new_display(new_sim), old_display(old_sim);
  // Connected before the run: not the run's to drop.
  const auto before = server_.attach(old_display.port());
  ASSERT_TRUE(before) << before.error();
  const std::string dead = local(devicesim::unused_local_port());

  NetworkDisplays displays(address());
  const auto attempts =
      displays.connect({local(new_display.port()), dead, local(old_display.port())});
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_EQ(describe_attempt(attempts[0]), local(new_display.port()) + ": connected");
  EXPECT_TRUE(attempts[0].reached());
  EXPECT_TRUE(describe_attempt(attempts[1]).starts_with(dead + ": failed: failed to connect to"))
      << describe_attempt(attempts[1]);
  EXPECT_FALSE(attempts[1].reached());
  EXPECT_EQ(describe_attempt(attempts[2]), *before + ": already connected");
  EXPECT_TRUE(attempts[2].reached());
  EXPECT_EQ(displays.connected_by_this_run(), std::vector<std::string>{local(new_display.port())});

  EXPECT_EQ(displays.disconnect_ours(),
            std::vector<std::string>{local(new_display.port()) + ": disconnected"});
  EXPECT_TRUE(server_.wait_for_state(local(new_display.port()), "absent"));
  EXPECT_TRUE(server_.wait_for_state(*before, "device"));
  // Once let go, nothing is left to let go.
  EXPECT_TRUE(displays.disconnect_ours().empty());
}

TEST_F(NetworkDisplaysTest, ServerUnreachableIsTheAttemptsFailure) {
  adb::ServerAddress gone{"127.0.0.1", devicesim::unused_local_port()};
  NetworkDisplays displays(gone);
  const auto attempts = displays.connect({"10.0.0.5:5555"});
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_FALSE(attempts[0].reached());
  EXPECT_TRUE(describe_attempt(attempts[0]).starts_with("10.0.0.5:5555: failed: "))
      << describe_attempt(attempts[0]);
  EXPECT_TRUE(displays.connected_by_this_run().empty());
}

TEST_F(NetworkDisplaysTest, AStationConnectsADroppedDisplayAgainAndTellsChangesOnce) {
  devicesim::Simulator sim(one_display("VLMBACK"));
  devicesim::DeviceTransportServer transport(sim);
  const std::string back = local(transport.port());
  const std::string dead = local(devicesim::unused_local_port());

  NetworkDisplays displays(address());
  const auto first = displays.connect({back, dead});
  ASSERT_TRUE(server_.wait_for_state(back, "device"));

  // The display goes (as after a reboot the server gave up on); the station brings it back. Its
  // retries start once the server no longer lists the display: running, they could connect it
  // again before a look at the list here saw it gone.
  server_.adb({"disconnect", back});
  ASSERT_TRUE(server_.wait_for_state(back, "absent"));
  std::mutex mutex;
  std::vector<std::string> told;
  Reconnector reconnector(displays, {back, dead}, std::chrono::milliseconds(200),
                          [&](const AddressAttempt& attempt) {
                            std::lock_guard lock(mutex);
                            told.push_back(describe_attempt(attempt));
                          });
  for (const auto& attempt : first) reconnector.shown(attempt);
  EXPECT_TRUE(server_.wait_for_state(back, "device", std::chrono::seconds(20)));
  // A few more rounds: the address that stays dead is not told again.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  reconnector.stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(told, std::vector<std::string>{back + ": connected"});
  EXPECT_EQ(displays.connected_by_this_run(), std::vector<std::string>{back});
  displays.disconnect_ours();
}

}  // namespace
}  // namespace velmora::device

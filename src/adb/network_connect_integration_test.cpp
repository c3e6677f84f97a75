// Network displays through Debian's real ADB server: a simulated display the server does not
// know yet is connected, found ready, connected again and dropped; an address where nothing
// listens fails with the server's reason.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <filesystem>

#include "adb/device_ready.h"
#include "adb/network_connect.h"
#include "devicesim/real_adb_fixture.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"

namespace adbtest {
namespace {

using namespace velmora;
using adb::ConnectOutcome;

devicesim::Scenario one_display() {
  devicesim::Scenario scenario;
  scenario.devices = {devicesim::DeviceSpec{}};
  return scenario;
}

using NetworkDisplay = devicesim::RealAdbServerTest;

TEST_F(NetworkDisplay, ConnectedReadyAlreadyConnectedThenDropped) {
  devicesim::Simulator sim(one_display());
  devicesim::DeviceTransportServer transport(sim);
  ASSERT_NE(transport.port(), 0) << transport.error();
  const std::string target = "127.0.0.1:" + std::to_string(transport.port());

  const auto first = adb::connect_network_display(address(), target);
  ASSERT_TRUE(first) << first.error().diagnostic();
  EXPECT_EQ(first->outcome, ConnectOutcome::Connected) << first->text;
  EXPECT_EQ(first->text, "connected to " + target);
  EXPECT_EQ(first->serial, target);

  const auto ready = adb::wait_until_ready(address(), target, std::chrono::seconds(20));
  ASSERT_TRUE(ready) << ready.error().diagnostic();
  // Its shell answers through the server.
  const auto model = server_.adb({"-s", target, "shell", "getprop", "ro.product.model"});
  EXPECT_EQ(model.output, "BDL4330QL/00\n");

  const auto again = adb::connect_network_display(address(), target);
  ASSERT_TRUE(again) << again.error().diagnostic();
  EXPECT_EQ(again->outcome, ConnectOutcome::AlreadyConnected) << again->text;
  EXPECT_EQ(again->serial, target);

  const auto dropped = adb::disconnect_network_display(address(), target);
  ASSERT_TRUE(dropped) << dropped.error().diagnostic();
  EXPECT_EQ(*dropped, "disconnected " + target);
  EXPECT_TRUE(server_.wait_for_state(target, "absent")) << server_.adb({"devices"}).output;

  const auto gone = adb::disconnect_network_display(address(), target);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, adb::AdbError::Kind::RequestFailed);
  EXPECT_NE(gone.error().message().find(target), std::string::npos) << gone.error().message();
}

TEST_F(NetworkDisplay, NothingListeningFailsWithTheServersReason) {
  const std::string target = "127.0.0.1:" + std::to_string(devicesim::unused_local_port());
  const auto reply = adb::connect_network_display(address(), target);
  ASSERT_TRUE(reply) << reply.error().diagnostic();
  EXPECT_EQ(reply->outcome, ConnectOutcome::Failed);
  EXPECT_TRUE(reply->text.starts_with("failed to connect to")) << reply->text;
  EXPECT_NE(reply->text.find("Connection refused"), std::string::npos) << reply->text;
  EXPECT_TRUE(reply->serial.empty());
  EXPECT_TRUE(server_.wait_for_state(target, "absent"));
}

}  // namespace
}  // namespace adbtest

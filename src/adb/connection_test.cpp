// The device limit of a connection, against a scripted ADB server: silence fails an operation,
// slow output that keeps moving does not.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "adb/install.h"
#include "adb/shell.h"
#include "adb/sync.h"
#include "fixtures/scripted_adb_server.h"
#include "platform/byte_source.h"

namespace adbtest {
namespace {

using namespace velmora;

// A device that stops answering fails the operation once nothing has moved for the device
// limit, whichever way the bytes were going.
TEST(DeviceSilence, EachOperationGivesUpWithAClearMessage) {
  const std::string received = "the device stopped answering (nothing received for 200 ms)";
  const std::string refused = "the device stopped answering (it took no data for 200 ms)";
  TempDir dir;
  const auto apk = dir.path() / "app.apk";
  std::ofstream(apk, std::ios::binary) << std::string(1000, 'a');

  struct Case {
    const char* name;
    std::vector<ScriptedServer::Handler> script;
    std::function<adb::AdbResult<void>(const adb::DeviceHandle&)> run;
    std::string message;
  };
  // Accepts the transport and the service, then neither reads nor answers until the client
  // has given up.
  std::atomic<bool> given_up = false;
  const auto stalled = [&given_up](Socket& s, ScriptedServer& srv) {
    srv.accept_request(s);
    srv.accept_request(s);
    while (!given_up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  const auto silent_after_okay = [](Socket& s, ScriptedServer& srv) {
    srv.accept_request(s);
    srv.accept_request(s);
    wait_for_close(s);
  };
  const auto shell = [](const adb::DeviceHandle& d) { return adb::run_shell(d, "pm install", {}); };
  Case cases[] = {
      {"a silent shell command", {features("shell_v2"), silent_after_okay}, shell, received},
      {"a silent legacy shell", {features("stat_v2"), silent_after_okay}, shell, received},
      {"a push the device stops taking",
       {stalled},
       [](const adb::DeviceHandle& d) {
         std::string big(64 << 20, 'p');
         platform::MemorySource source(big);
         return adb::push(d, source, "/data/local/tmp/big");
       },
       refused},
      {"an install without a verdict",
       {silent_after_okay},
       [&apk](const adb::DeviceHandle& d) { return adb::install_apk(d, apk); },
       received},
  };
  for (Case& c : cases) {
    given_up = false;
    ScriptedServer server(std::move(c.script));
    adb::DeviceHandle device = server.device();
    device.server.limits.device = std::chrono::milliseconds(200);
    const auto result = c.run(device);
    given_up = true;
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, adb::AdbError::Kind::TimedOut) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
}

// The limit bounds silence, not the length of a command: output that keeps coming is read to
// its end, however long that takes in all.
TEST(DeviceSilence, SlowButMovingOutputIsReadToItsEnd) {
  ScriptedServer server({features("shell_v2"), [](Socket& s, ScriptedServer& srv) {
                           srv.accept_request(s);
                           srv.accept_request(s);
                           for (int i = 0; i < 10; ++i) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(150));
                             send(s, v2_packet(1, "."));
                           }
                           send(s, v2_packet(3, std::string(1, '\0')));
                         }});
  adb::DeviceHandle device = server.device();
  device.server.limits.device = std::chrono::milliseconds(1000);
  const auto output = adb::run_shell_captured(device, "pm install");
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->bytes, "..........");
}

}  // namespace
}  // namespace adbtest

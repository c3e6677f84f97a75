// The server handle against a scripted ADB server: its requests, the start of the server tool,
// replies that break the protocol and a server that stays silent.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adb/server_handle.h"
#include "fixtures/scripted_adb_server.h"

namespace adbtest {
namespace {

using namespace velmora;

TEST(ServerAddress, LocalHosts) {
  for (const char* local : {"127.0.0.1", "127.1.2.3", "0.0.0.0"}) {
    EXPECT_TRUE(velmora::adb::is_local_server_host(local)) << local;
  }
  for (const char* remote : {"10.0.0.1", "128.0.0.1", "localhost", "::1", ""}) {
    EXPECT_FALSE(velmora::adb::is_local_server_host(remote)) << remote;
  }
}

TEST(ServerHandle, RefusedConnectionCarriesTheSystemText) {
  adb::ServerHandle handle({"127.0.0.1", closed_port()}, "/nonexistent/adb");
  const auto device = handle.select_single_device();
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().kind, adb::AdbError::Kind::Io);
  EXPECT_EQ(device.error().io.code, ECONNREFUSED);
  EXPECT_EQ(device.error().message(), "Connection refused (os error 111)");
}

TEST(ServerHandle, StartsTheServerToolThenListsDevices) {
  TempDir dir;
  const auto marker = dir.path() / "ran";
  const auto tool = dir.path() / "adb";
  std::ofstream(tool) << "#!/bin/sh\necho \"$# $1 $ANDROID_ADB_SERVER_PORT\" >> '"
                      << marker.string() << "'\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  ::setenv("ANDROID_ADB_SERVER_PORT", "5999", 1);

  ScriptedServer server({[](Socket& s, ScriptedServer& srv) {
    srv.accept_request(s);
    send(s, framed("R58M\tunauthorized\n"));
  }});
  adb::ServerHandle handle({"127.0.0.1", server.port()}, tool.string());
  const auto device = handle.select_single_device();
  ::unsetenv("ANDROID_ADB_SERVER_PORT");

  ASSERT_TRUE(device) << device.error().message();
  EXPECT_EQ(device->serial, "R58M");
  EXPECT_EQ(device->server.port, server.port());
  EXPECT_EQ(server.requests(), std::vector<std::string>{"host:devices"});
  std::ifstream ran(marker);
  std::string line;
  std::getline(ran, line);
  EXPECT_EQ(line, "1 start-server 5999");
}

// A run that starts the server before its first selection: that selection takes the start as its
// own (one "start-server"), the next one starts the server again.
TEST(ServerHandle, AStartBeforeTheSelectionIsNotRepeated) {
  TempDir dir;
  const auto marker = dir.path() / "ran";
  const auto tool = dir.path() / "adb";
  std::ofstream(tool) << "#!/bin/sh\necho \"$1\" >> '" << marker.string() << "'\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  const auto list = [](Socket& s, ScriptedServer& srv) {
    srv.accept_request(s);
    send(s, framed("R58M\tdevice\n"));
  };
  ScriptedServer server({list, list});
  adb::ServerHandle handle({"127.0.0.1", server.port()}, tool.string());
  const auto runs = [&] {
    std::ifstream ran(marker);
    std::size_t count = 0;
    for (std::string line; std::getline(ran, line);) ++count;
    return count;
  };
  ASSERT_TRUE(handle.start());
  EXPECT_EQ(runs(), 1u);
  ASSERT_TRUE(handle.select_single_device());
  EXPECT_EQ(runs(), 1u);
  ASSERT_TRUE(handle.select_single_device());
  EXPECT_EQ(runs(), 2u);
}

TEST(ServerHandle, ServerRepliesThatBreakTheProtocol) {
  struct Case {
    const char* name;
    std::string reply;
    adb::AdbError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"closed at once", "", adb::AdbError::Kind::Protocol,
       "the ADB server closed the connection while sending its reply (0 of 4 bytes received)"},
      {"garbage status", "OKAX", adb::AdbError::Kind::Protocol,
       "unexpected reply from the ADB server: \"OKAX\""},
      {"fail", "FAIL" + framed("server busy"), adb::AdbError::Kind::RequestFailed,
       "ADB request failed - server busy"},
      {"bad length", "OKAY00x1", adb::AdbError::Kind::Protocol,
       "malformed length from the ADB server: \"00x1\""},
      {"short list", "OKAY0010a\tdev", adb::AdbError::Kind::Protocol,
       "the ADB server closed the connection while sending a message (5 of 16 bytes received)"},
      {"two devices", "OKAY" + framed("a\tdevice\nb\tdevice\n"),
       adb::AdbError::Kind::DeviceNotFound, "Device not found: too many devices connected"},
  };
  for (const Case& c : cases) {
    ScriptedServer server({[&c](Socket& s, ScriptedServer&) {
      read_request(s);
      send(s, c.reply);
    }});
    adb::ServerHandle handle({"127.0.0.1", server.port()}, "/nonexistent/adb");
    const auto device = handle.select_single_device();
    ASSERT_FALSE(device) << c.name;
    EXPECT_EQ(device.error().kind, c.kind) << c.name;
    EXPECT_EQ(device.error().message(), c.message) << c.name;
  }
}

// A server that accepts connections but never answers, and a start that never ends: the
// connection stage gets an error that says so instead of waiting forever.
TEST(ServerHandle, SilentServerIsGivenUpAfterItsLimit) {
  using std::chrono::milliseconds;
  ScriptedServer silent({[](Socket& s, ScriptedServer& srv) {
    srv.log(read_request(s));
    wait_for_close(s);
  }});
  adb::ServerAddress address{"127.0.0.1", silent.port()};
  address.limits.server = milliseconds(200);
  adb::ServerHandle handle(address, "/nonexistent/adb");
  const auto device = handle.select_single_device();
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().kind, adb::AdbError::Kind::TimedOut);
  EXPECT_EQ(device.error().message(), "the ADB server does not answer (no reply within 200 ms)");
  EXPECT_EQ(silent.requests(), std::vector<std::string>{"host:devices"});

  // "adb start-server" itself waits forever on such a server: it is ended after its limit.
  TempDir dir;
  const auto tool = dir.path() / "adb";
  std::ofstream(tool) << "#!/bin/sh\nexec sleep 600\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  ScriptedServer unused({});
  address = {"127.0.0.1", unused.port()};
  address.limits.start_server = milliseconds(300);
  adb::ServerHandle starting(address, tool.string());
  const auto started = starting.select_single_device();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, adb::AdbError::Kind::TimedOut);
  EXPECT_EQ(started.error().message(),
            "the ADB server does not answer (\"adb start-server\" did not finish within 300 ms)");
}

}  // namespace
}  // namespace adbtest

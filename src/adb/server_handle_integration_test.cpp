// The server start and device list against Debian's real ADB server on a private port.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "adb/server_handle.h"
#include "platform/process.h"

namespace adbtest {
namespace {

using namespace velmora;

constexpr const char* kAdb = "/usr/bin/adb";

std::uint16_t free_port() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context,
                                   asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

TEST(RealAdbServer, StartedOnItsPortAndReportsNoDevice) {
  if (!std::filesystem::exists(kAdb)) GTEST_SKIP() << "Debian's adb is not installed";
  const std::uint16_t port = free_port();
  const std::string port_text = std::to_string(port);
  // The child inherits our environment, which is how it learns the port.
  ::setenv("ANDROID_ADB_SERVER_PORT", port_text.c_str(), 1);
  const adb::ServerAddress address = adb::default_server_address();
  EXPECT_EQ(address.port, port);

  adb::ServerHandle handle(address, kAdb);
  const auto device = handle.select_single_device();
  // Stop the server we started before judging anything.
  (void)platform::run_and_wait(kAdb, {"-P", port_text, "kill-server"});
  ::unsetenv("ANDROID_ADB_SERVER_PORT");

  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message(), "Device not found: no device connected");
}

}  // namespace
}  // namespace adbtest

// A test with a private Debian adb server of its own, and a port where nothing listens: what the
// tests of network displays and the live device list share.
#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>
#include <cstdint>
#include <filesystem>

#include "adb/device_handle.h"
#include "devicesim/real_adb_server.h"

namespace devicesim {

// Starts the server for each test; skipped where Debian's adb is not installed.
class RealAdbServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kDebianAdb)) GTEST_SKIP() << "Debian's adb is not installed";
    ASSERT_TRUE(server_.ok()) << server_.error();
  }
  velmora::adb::ServerAddress address() const { return {"127.0.0.1", server_.port()}; }

  RealAdbServer server_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then let go).
inline std::uint16_t unused_local_port() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context,
                                   asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace devicesim

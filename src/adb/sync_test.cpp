// Pushes against a scripted ADB server: the sync packets on the wire, and refusals.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "adb/protocol.h"
#include "adb/sync.h"
#include "fixtures/scripted_adb_server.h"
#include "platform/byte_source.h"

namespace adbtest {
namespace {

using namespace velmora;

// Reads a sync packet header: id and value.
std::pair<std::string, std::uint32_t> read_sync_header(Socket& s) {
  char header[8];
  // Blocks until all eight bytes have arrived, however the socket splits them.
  asio::read(s, asio::buffer(header));
  return {std::string(header, 4), adb::protocol::get_u32le(header + 4)};
}

TEST(Push, PacketsOnTheWireAndBytesUnchanged) {
  std::string content;
  // The shifted part changes the pattern from one block of 256 bytes to the next, so lost,
  // repeated or swapped pieces show up in the comparison.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>((i * 131) ^ (i >> 8));
  std::vector<std::uint32_t> chunk_sizes;
  std::string received, send_path;
  std::uint32_t mtime = 0;

  ScriptedServer server({[&](Socket& s, ScriptedServer& srv) {
    // These are the device selection and "sync:"; sync packets follow on the same connection.
    srv.accept_request(s);
    srv.accept_request(s);
    // The first packet's value is the length of the path and mode text that comes after it.
    auto [id, length] = read_sync_header(s);
    send_path.resize(length);
    asio::read(s, asio::buffer(send_path));
    for (;;) {
      auto [kind, value] = read_sync_header(s);
      // The closing packet must be recognised before any payload is read: its value is a time, and
      // reading that many bytes would block.
      if (kind == "DONE") {
        mtime = value;
        break;
      }
      chunk_sizes.push_back(value);
      std::string data(value, '\0');
      asio::read(s, asio::buffer(data));
      received += data;
    }
    // The explicit length of 8 keeps the four zero bytes, which a plain C string would lose.
    send(s, std::string("OKAY\0\0\0\0", 8));
  }});

  platform::MemorySource source(content);
  std::uint64_t reported = 0;
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto pushed = adb::push(server.device(), source, "/data/local/tmp/a b.apk",
                                [&](std::uint64_t n) { reported += n; });
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"host:transport:SER1", "sync:"}));
  EXPECT_EQ(send_path, "/data/local/tmp/a b.apk,0777");
  EXPECT_EQ(received, content);
  // 200000 bytes are three full packets, 196605 bytes together, and a rest of 3395.
  EXPECT_EQ(chunk_sizes, (std::vector<std::uint32_t>{65535, 65535, 65535, 3395}));
  EXPECT_EQ(reported, content.size());
  // The time was taken by the host during the push, so it can't be earlier than `before`; five
  // seconds are allowed for a slow run.
  EXPECT_GE(mtime, before);
  EXPECT_LE(mtime, before + 5);
}

TEST(Push, DeviceRefusalAndBrokenStatus) {
  struct Case {
    const char* name;
    std::string status;
    std::string message;
  };
  // The FAIL header's value 0x1C is 28, the length of the message behind it. The "closed" row
  // sends nothing, so the client finds the stream ended with 0 of the 8 header bytes.
  const Case cases[] = {
      {"fail", std::string("FAIL\x1C\0\0\0", 8) + "couldn't create file: denied",
       "ADB request failed - couldn't create file: denied"},
      {"garbage", std::string("WHAT\0\0\0\0", 8), "unexpected transfer status: \"WHAT\""},
      {"closed", "",
       "the ADB server closed the connection while sending the transfer status (0 of 8 bytes "
       "received)"},
  };
  for (const Case& c : cases) {
    ScriptedServer server({[&c](Socket& s, ScriptedServer& srv) {
      srv.accept_request(s);
      srv.accept_request(s);
      // Takes in the path packet and the data, each with its length in front, so that the prepared
      // status answers a complete transfer.
      for (;;) {
        auto [id, length] = read_sync_header(s);
        if (id == "DONE") break;
        std::string skip(length, '\0');
        asio::read(s, asio::buffer(skip));
      }
      send(s, c.status);
    }});
    platform::MemorySource source("abc");
    const auto pushed = adb::push(server.device(), source, "/sdcard/x");
    ASSERT_FALSE(pushed) << c.name;
    EXPECT_EQ(pushed.error().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace adbtest

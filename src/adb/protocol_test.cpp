#include "adb/protocol.h"

#include <gtest/gtest.h>

#include "adb/device_handle.h"
#include "adb/device_list.h"
#include "adb/server_handle.h"
#include "adb/shell.h"

namespace velmora::adb {
namespace {

TEST(Framing, LengthPrefixAndLittleEndian) {
  EXPECT_EQ(protocol::encode_length(0), "0000");
  EXPECT_EQ(protocol::encode_length(12), "000c");
  EXPECT_EQ(protocol::encode_length(0xFFFF), "ffff");
  EXPECT_EQ(protocol::decode_length("00Ab"), 0xAB);
  for (const char* bad : {"00g0", "12", "12345", " 123", "-001"}) {
    EXPECT_FALSE(protocol::decode_length(bad)) << bad;
  }
  char bytes[4];
  protocol::put_u32le(bytes, 0x01020304);
  EXPECT_EQ(std::string(bytes, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(protocol::get_u32le("\xFF\xFF\x00\x80"), 0x8000FFFFu);
}

TEST(ServerAddress, PortRuleAndLocalHosts) {
  EXPECT_EQ(parse_port("5038"), 5038);
  EXPECT_EQ(parse_port("65535"), 65535);
  for (const char* bad : {"", "0", "65536", "+5037", "-1", "50 37", "5037x", "port"}) {
    EXPECT_FALSE(parse_port(bad)) << bad;
  }
  for (const char* local : {"127.0.0.1", "127.1.2.3", "0.0.0.0"}) {
    EXPECT_TRUE(is_local_server_host(local)) << local;
  }
  for (const char* remote : {"10.0.0.1", "128.0.0.1", "localhost", "::1", ""}) {
    EXPECT_FALSE(is_local_server_host(remote)) << remote;
  }
}

TEST(DeviceList, AcceptedLists) {
  struct Case {
    const char* name;
    std::string list;
    std::vector<DeviceEntry> entries;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"one", "R58M12345\tdevice\n", {{"R58M12345", "device"}}},
      {"no final line feed", "R58M12345\tunauthorized", {{"R58M12345", "unauthorized"}}},
      {"two",
       "a\tdevice\nemulator-5554\toffline\n",
       {{"a", "device"}, {"emulator-5554", "offline"}}},
      {"ends at the first empty line",
       "a\tdevice\n\nthis is not a device line\n",
       {{"a", "device"}}},
      {"no permissions",
       "0123\tno permissions (user in plugdev group; are your udev rules wrong?); see "
       "[http://developer.android.com/tools/device.html]\n",
       {{"0123",
         "no permissions (user in plugdev group; are your udev rules wrong?); see "
         "[http://developer.android.com/tools/device.html]"}}},
      {"punctuated serial", "192.168.1.5:5555\tdevice\n", {{"192.168.1.5:5555", "device"}}},
  };
  for (const Case& c : cases) {
    const auto entries = parse_device_list(c.list);
    ASSERT_TRUE(entries) << c.name << ": " << entries.error().message();
    EXPECT_EQ(*entries, c.entries) << c.name;
  }
  for (const char* state : {"device", "offline", "unauthorized", "authorizing", "connecting",
                            "bootloader", "recovery", "rescue", "sideload", "host", "detached"}) {
    EXPECT_TRUE(parse_device_list(std::string("s\t") + state + "\n")) << state;
  }
}

TEST(DeviceList, RejectedLists) {
  struct Case {
    const char* name;
    std::string list;
    std::string message_part;
  };
  const Case cases[] = {
      {"no tab", "serial device\n", "malformed line"},
      {"empty serial", "\tdevice\n", "malformed line"},
      {"blank in serial", "ser ial\tdevice\n", "malformed line"},
      {"empty state", "serial\t\n", "malformed line"},
      {"second tab", "serial\tdevice\tusb:1-1\n", "malformed line"},
      {"carriage return", "serial\tdevice\r\n", "malformed line"},
      {"long form", "serial\tdevice product:x model:y\n", "malformed line"},
      {"unknown state", "serial\tweird\n", "unknown device state \"weird\""},
      {"bad line after a good one", "a\tdevice\nb\n", "\"b\""},
  };
  for (const Case& c : cases) {
    const auto entries = parse_device_list(c.list);
    ASSERT_FALSE(entries) << c.name;
    EXPECT_EQ(entries.error().kind, AdbError::Kind::Protocol) << c.name;
    EXPECT_NE(entries.error().message().find(c.message_part), std::string::npos)
        << c.name << ": " << entries.error().message();
  }
}

TEST(DeviceList, SingleSerial) {
  EXPECT_EQ(single_serial({{"a", "offline"}}), "a");
  EXPECT_EQ(single_serial({}).error().message(), "Device not found: no device connected");
  EXPECT_EQ(single_serial({{"a", "device"}, {"b", "device"}}).error().message(),
            "Device not found: too many devices connected");
}

TEST(DeviceList, NamedSerialAmongSeveral) {
  const std::vector<DeviceEntry> two = {{"a", "device"}, {"ab", "unauthorized"}};
  EXPECT_EQ(named_serial(two, "ab"), "ab");
  EXPECT_EQ(named_serial(two, "a"), "a");
  EXPECT_EQ(named_serial(two, "b").error().message(),
            "Device not found: no device with serial b connected");
  EXPECT_EQ(named_serial({}, "a").error().kind, AdbError::Kind::DeviceNotFound);
}

TEST(Shell, FeaturesAndServiceText) {
  struct Case {
    const char* list;
    bool shell_v2, cmd;
  };
  const Case cases[] = {
      {"shell_v2,cmd,stat_v2", true, true},  {"cmd", false, true},
      {"stat_v2,shell_v2", true, false},     {"", false, false},
      {"shell_v2x,xcmd, cmd", false, false},
  };
  for (const Case& c : cases) {
    const DeviceFeatures f = parse_features(c.list);
    EXPECT_EQ(f.shell_v2, c.shell_v2) << c.list;
    EXPECT_EQ(f.cmd, c.cmd) << c.list;
  }
  const DeviceFeatures v2{true, false};
  EXPECT_EQ(shell_service("getprop a", v2, "xterm-256color"),
            "shell,v2,TERM=xterm-256color,raw:getprop a");
  EXPECT_EQ(shell_service("getprop a", v2, ""), "shell,v2,TERM=,raw:getprop a");
  EXPECT_EQ(shell_service("getprop a", v2, std::nullopt), "shell,v2,raw:getprop a");
  EXPECT_EQ(shell_service("getprop a", DeviceFeatures{false, true}, std::nullopt),
            "shell,v2,raw:getprop a");
  EXPECT_EQ(shell_service("getprop a", DeviceFeatures{}, "xterm"), "shell:getprop a");
}

std::string packet(char id, std::string_view payload) {
  std::string out(1, id);
  char length[4];
  protocol::put_u32le(length, static_cast<std::uint32_t>(payload.size()));
  out.append(length, 4);
  out += payload;
  return out;
}

struct Decoded {
  std::string out, err;
  std::optional<std::uint8_t> status;
  AdbResult<void> result;
};

// Feeds `stream` in pieces of `piece` bytes, as a socket may deliver it.
Decoded decode(std::string_view stream, std::size_t piece, bool with_error_collector) {
  Decoded d;
  ShellCollectors collectors{[&](std::string_view s) { d.out += s; }, {}};
  if (with_error_collector) collectors.error = [&](std::string_view s) { d.err += s; };
  ShellV2Decoder decoder(collectors);
  for (std::size_t i = 0; i < stream.size() && d.result; i += piece) {
    d.result = decoder.feed(stream.substr(i, piece));
  }
  if (d.result) d.result = decoder.finish();
  d.status = decoder.exit_status();
  return d;
}

TEST(ShellV2Decoder, SplitsStreamsWhateverThePieceSize) {
  const std::string stream = packet(1, "Starting: Intent\n") + packet(2, "Error type 3\n") +
                             packet(1, "") + packet(3, "") + packet(1, "tail") +
                             packet(3, std::string(1, '\x7F'));
  for (const std::size_t piece : {1u, 2u, 5u, 7u, 4096u}) {
    const Decoded split = decode(stream, piece, true);
    ASSERT_TRUE(split.result) << piece << ": " << split.result.error().message();
    EXPECT_EQ(split.out, "Starting: Intent\ntail") << piece;
    EXPECT_EQ(split.err, "Error type 3\n") << piece;
    EXPECT_EQ(split.status, 0x7F) << piece;

    // Without an error collector, stderr joins stdout in arrival order.
    const Decoded joined = decode(stream, piece, false);
    ASSERT_TRUE(joined.result);
    EXPECT_EQ(joined.out, "Starting: Intent\nError type 3\ntail") << piece;
  }
}

TEST(ShellV2Decoder, AnEmptyExitPacketEndsTheCommandToo) {
  const Decoded d = decode(packet(1, "x") + packet(3, ""), 2, false);
  ASSERT_TRUE(d.result) << d.result.error().message();
  EXPECT_EQ(d.out, "x");
  EXPECT_EQ(d.status, std::nullopt);
}

TEST(ShellV2Decoder, BrokenStreams) {
  const std::string kLost =
      "the connection to the device was lost before the command finished (the shell stream "
      "ended without its exit status)";
  struct Case {
    const char* name;
    std::string stream;
    std::string message;
  };
  const Case cases[] = {
      {"bad channel", packet(1, "ok") + packet(7, "x"), "Invalid channel 7"},
      {"stdin id from the device", packet(0, "x"), "Invalid channel 0"},
      {"long exit packet", packet(3, "ab"), "Invalid exit packet of 2 bytes"},
      {"ends inside a header", packet(1, "ok") + std::string("\x01\x05\x00", 3),
       "the shell stream ended inside a packet"},
      {"ends inside a payload", packet(1, "abcdef").substr(0, 8),
       "the shell stream ended inside a packet"},
      // What Debian's ADB server sends when the display goes away during a command.
      {"ends without an exit packet", packet(1, "Success\n"), kLost},
      {"ends before anything", "", kLost},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.stream, 3, false);
    ASSERT_FALSE(d.result) << c.name;
    EXPECT_EQ(d.result.error().kind, AdbError::Kind::Protocol) << c.name;
    EXPECT_EQ(d.result.error().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace velmora::adb

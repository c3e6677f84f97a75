// Shell requests and their streams: the features and service text, the v2 stream decoder, and
// the requests and replies on the wire against a scripted ADB server.
#include "adb/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adb/protocol.h"
#include "fixtures/scripted_adb_server.h"

namespace velmora::adb {
namespace {

// Pins how the feature list becomes a protocol choice and how that choice shapes the service text.
TEST(Shell, FeaturesAndServiceText) {
  struct Case {
    const char* list;
    bool shell_v2, cmd;
  };
  // Entries match only as whole items: "shell_v2x" and "xcmd" merely contain a feature name, and "
  // cmd" keeps its leading blank, so the last list turns on neither feature.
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
  // An empty terminal name is not the same as an absent one: the empty value still writes "TERM="
  // into the option list, while nullopt drops the option altogether.
  EXPECT_EQ(shell_service("getprop a", v2, ""), "shell,v2,TERM=,raw:getprop a");
  EXPECT_EQ(shell_service("getprop a", v2, std::nullopt), "shell,v2,raw:getprop a");
  // "cmd" alone is enough for the version-2 text, because use_shell_v2() accepts either feature.
  EXPECT_EQ(shell_service("getprop a", DeviceFeatures{false, true}, std::nullopt),
            "shell,v2,raw:getprop a");
  // The legacy form has no option list, so the terminal name is dropped although it is a plain
  // one.
  EXPECT_EQ(shell_service("getprop a", DeviceFeatures{}, "xterm"), "shell:getprop a");
}

// Builds one version-2 packet: the id byte, the payload length as four little-endian bytes, then
// the payload. packet(1, "ok") gives 01 02 00 00 00 'o' 'k', seven bytes. Neither the id nor the
// length is checked, which lets the tests build streams that the decoder must refuse.
std::string packet(char id, std::string_view payload) {
  std::string out(1, id);
  char length[4];
  protocol::put_u32le(length, static_cast<std::uint32_t>(payload.size()));
  out.append(length, 4);
  out += payload;
  return out;
}

// What one run through the decoder left behind. `result` starts as success, which the loop in
// decode() needs to begin, and ends as the first failure of feed() or finish().
struct Decoded {
  std::string out, err;
  std::optional<std::uint8_t> status;
  AdbResult<void> result;
};

// Feeds `stream` in pieces of `piece` bytes, as a socket may deliver it.
Decoded decode(std::string_view stream, std::size_t piece, bool with_error_collector) {
  Decoded d;
  // The collectors write into `d` by reference and the decoder keeps a reference to them, so both
  // are declared before it. The error collector starts empty, which sends channel 2 to `out`.
  ShellCollectors collectors{[&](std::string_view s) { d.out += s; }, {}};
  if (with_error_collector) collectors.error = [&](std::string_view s) { d.err += s; };
  ShellV2Decoder decoder(collectors);
  // Feeding stops at the first failure because the decoder is unusable after one. The last piece
  // may be shorter, as substr stops at the end of the stream.
  for (std::size_t i = 0; i < stream.size() && d.result; i += piece) {
    d.result = decoder.feed(stream.substr(i, piece));
  }
  // finish() is asked only after clean feeding; otherwise its answer would replace the error that
  // feed() gave.
  if (d.result) d.result = decoder.finish();
  d.status = decoder.exit_status();
  return d;
}

TEST(ShellV2Decoder, SplitsStreamsWhateverThePieceSize) {
  // The stream is 65 bytes long and includes an empty output packet and an empty exit packet in
  // its middle. Output after that empty exit packet must still arrive, and the status must come
  // from the last packet.
  const std::string stream = packet(1, "Starting: Intent\n") + packet(2, "Error type 3\n") +
                             packet(1, "") + packet(3, "") + packet(1, "tail") +
                             packet(3, std::string(1, '\x7F'));
  // Size 1 cuts through every header, 5 delivers the first header exactly on its own, 7 joins it
  // with two payload bytes, and 4096 hands over the whole stream in one call.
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
  // The exit packet has no status byte, so finish() accepts the stream as complete while
  // exit_status() stays empty. Callers therefore can't take a missing status as a sign of a lost
  // connection.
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
  // The header case passes its length of 3 explicitly because the text holds a zero byte; it
  // leaves three of the five header bytes. The payload case keeps 8 of 11 bytes: the header and
  // "abc" out of "abcdef". The two lost-connection cases stop on a packet boundary, which is why
  // they get a different message.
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
    // Pieces of three bytes put the faults across several feed() calls, so the decoder has to find
    // them from the state it carries between calls.
    const Decoded d = decode(c.stream, 3, false);
    ASSERT_FALSE(d.result) << c.name;
    EXPECT_EQ(d.result.error().kind, AdbError::Kind::Protocol) << c.name;
    EXPECT_EQ(d.result.error().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace velmora::adb

namespace adbtest {
namespace {

using namespace velmora;

TEST(Shell, RequestsOnTheWireFollowTheFeaturesAndTerm) {
  struct Case {
    const char* name;
    std::optional<std::string> term;  // nullopt: unset
    std::string features;
    std::string request;
  };
  // Each row gives the environment and the feature answer, then the exact text expected as the
  // last request. "xterm-256color+x_y.z" uses each permitted punctuation mark, and the name of 65
  // bytes is one over the limit of 64.
  const Case cases[] = {
      {"v2 with TERM", "xterm", "shell_v2,cmd", "shell,v2,TERM=xterm,raw:echo hi"},
      {"v2 with empty TERM", "", "cmd", "shell,v2,TERM=,raw:echo hi"},
      {"v2 without TERM", std::nullopt, "stat_v2,shell_v2", "shell,v2,raw:echo hi"},
      {"TERM not text", std::string("x\xFF"), "shell_v2", "shell,v2,raw:echo hi"},
      {"legacy", "xterm", "stat_v2", "shell:echo hi"},
      {"plain name with its usual punctuation", "xterm-256color+x_y.z", "shell_v2",
       "shell,v2,TERM=xterm-256color+x_y.z,raw:echo hi"},
      // A value that could end the option list, or reach the device's shell, is left out.
      {"TERM that runs a command", "xterm:reboot;", "shell_v2", "shell,v2,raw:echo hi"},
      {"TERM that adds an option", "xterm,raw:reboot", "shell_v2", "shell,v2,raw:echo hi"},
      {"TERM with a blank", "xterm reboot", "shell_v2", "shell,v2,raw:echo hi"},
      {"TERM of 65 bytes", std::string(65, 'x'), "shell_v2", "shell,v2,raw:echo hi"},
  };
  for (const Case& c : cases) {
    // run_shell reads TERM from the process environment, so it must be set before the call. Each
    // row sets or unsets it, which keeps the previous row's value from leaking in.
    if (c.term) {
      ::setenv("TERM", c.term->c_str(), 1);
    } else {
      ::unsetenv("TERM");
    }
    // The reply has to fit the protocol under test: packets for version 2, bare bytes for legacy.
    // The expected request tells which one applies, since only the version-2 text has a comma
    // right after "shell".
    const bool v2 = c.request.starts_with("shell,");
    // One handler serves each connection in turn: the first answers the feature query, the second
    // the shell request.
    ScriptedServer server({features(c.features),
                           shell_stream(v2 ? v2_packet(1, "hi\n") + v2_packet(3, "\0") : "hi\n")});
    const auto output = adb::run_shell_captured(server.device(), "echo hi");
    ASSERT_TRUE(output) << c.name << ": " << output.error().message();
    EXPECT_EQ(output->bytes, "hi\n") << c.name;
    // The device is selected twice because the feature query and the command run on separate
    // connections, and a selection holds only for its own connection.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"host:transport:SER1", "host:features",
                                                           "host:transport:SER1", c.request}))
        << c.name;
  }
  ::unsetenv("TERM");
}

TEST(Shell, RefusedFeaturesMeanLegacyAndRefusedTransportFails) {
  // The device selection succeeds and only the feature query is answered with FAIL. That refusal
  // is not passed on; the command still runs on a second connection, with the legacy text.
  ScriptedServer legacy({[](Socket& s, ScriptedServer& server) {
                           server.accept_request(s);
                           read_request(s);
                           send(s, "FAIL" + framed("closed"));
                         },
                         shell_stream("plain\n")});
  const auto output = adb::run_shell_captured(legacy.device(), "getprop x");
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->bytes, "plain\n");
  // The legacy stream has no exit packet, so the status stays empty even though the command
  // succeeded.
  EXPECT_EQ(output->exit_status, std::nullopt);
  EXPECT_EQ(legacy.requests().back(), "shell:getprop x");

  // Here the selection itself is refused, which ends the call on its first connection; no second
  // handler is needed. The line break inside the server's text must survive into the error
  // message.
  ScriptedServer refused({[](Socket& s, ScriptedServer&) {
    read_request(s);
    send(s, "FAIL" + framed("device unauthorized.\nCheck the dialog."));
  }});
  const auto failed = adb::run_shell_captured(refused.device(), "getprop x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "ADB request failed - device unauthorized.\nCheck the dialog.");
}

TEST(Shell, EmptySerialSelectsAnyDevice) {
  ScriptedServer server(
      {features("shell_v2"), shell_stream(v2_packet(1, "x") + v2_packet(3, std::string(1, '\0')))});
  ASSERT_TRUE(adb::run_shell_captured(server.device(""), "true"));
  // Requests 0 and 2 are the selections on the two connections, with the feature query between
  // them at index 1. Both must use the form without a serial.
  EXPECT_EQ(server.requests()[0], "host:transport-any");
  EXPECT_EQ(server.requests()[2], "host:transport-any");
}

TEST(Shell, CapturedOutputCarriesTheExitStatus) {
  ScriptedServer server(
      {features("shell_v2"),
       shell_stream(v2_packet(2, "/system/bin/sh: getprop: not found\n") + v2_packet(3, "\x7f"))});
  // A command that ends with a nonzero status still counts as a successful capture: the call
  // reports only transport and protocol failures, and the caller has to look at exit_status. The
  // stderr text lands in `bytes`.
  const auto output = adb::run_shell_captured(server.device(), "getprop ro.serialno");
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->bytes, "/system/bin/sh: getprop: not found\n");
  EXPECT_EQ(output->exit_status, 127);
}

// A display that never stops talking ends the command with a clear error instead of filling
// the host's memory; output up to the limit is taken whole.
TEST(Shell, CapturedOutputIsBounded) {
  struct Case {
    const char* name;
    std::size_t sent;
    bool fits;
  };
  // The limit is inclusive: 4096 bytes fit, and one more fails the call.
  const Case cases[] = {{"at the limit", 4096, true}, {"one byte over", 4097, false}};
  for (const Case& c : cases) {
    ScriptedServer server({features("shell_v2"), [&c](Socket& s, ScriptedServer& srv) {
                             // The two accepted requests are the device selection and the shell
                             // command.
                             srv.accept_request(s);
                             srv.accept_request(s);
                             for (std::size_t left = c.sent; left > 0;) {
                               // For 4097 bytes this sends four packets of 1000 and one of 97, so
                               // the limit is passed only in the fifth. The count must therefore
                               // run over the whole output, not over one packet.
                               const std::size_t piece = std::min<std::size_t>(left, 1000);
                               send(s, v2_packet(1, std::string(piece, 'x')));
                               left -= piece;
                             }
                             send(s, v2_packet(3, std::string(1, '\0')));
                             // In the failing case the handler holds its end open until the client
                             // closes, which shows that the client ends the connection itself.
                             if (!c.fits) wait_for_close(s);
                           }});
    // The small explicit limit replaces the default of 16 MiB, so the test needs only a few
    // packets.
    const auto output = adb::run_shell_captured(server.device(), "dumpsys device_policy", 4096);
    if (c.fits) {
      ASSERT_TRUE(output) << c.name << ": " << output.error().message();
      EXPECT_EQ(output->bytes.size(), c.sent) << c.name;
    } else {
      ASSERT_FALSE(output) << c.name;
      EXPECT_EQ(output.error().message(),
                "the output of \"dumpsys device_policy\" passed the limit of 4096 bytes; the "
                "command was ended")
          << c.name;
    }
  }
}

// Told what happens on the handle, in order.
class RecordingObserver final : public adb::DeviceObserver {
 public:
  // The three callbacks append to one list, each with its own prefix, so a single comparison
  // checks both the texts and their order. The views are copied into strings because the list is
  // read after the call.
  void request(std::string_view what) override { told.push_back("request " + std::string(what)); }
  void reply(std::string_view bytes) override { told.push_back("reply " + std::string(bytes)); }
  void ended(std::string_view how) override { told.push_back("ended " + std::string(how)); }
  std::vector<std::string> told;
};

// A handle's observer hears the command, what came back on either stream and how it ended,
// while the caller's output stays as it was; a refused command is told as failed.
TEST(Shell, AnObserverIsToldTheCommandItsReplyAndItsEnd) {
  ScriptedServer server(
      {features("shell_v2"), shell_stream(v2_packet(1, "out\n") + v2_packet(2, "err\n") +
                                          v2_packet(3, std::string(1, '\2')))});
  // Ownership is shared: the handle gets one reference and the test keeps another, through which
  // it reads what was recorded.
  auto observer = std::make_shared<RecordingObserver>();
  adb::DeviceHandle device = server.device();
  device.observer = observer;
  const auto output = adb::run_shell_captured(device, "getprop x");
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->bytes, "out\nerr\n");
  // Both streams are told as replies, one entry for each packet here, and the status byte 2
  // appears in the closing entry.
  EXPECT_EQ(observer->told, (std::vector<std::string>{"request shell: getprop x", "reply out\n",
                                                      "reply err\n", "ended exit status 2"}));

  ScriptedServer refused({[](Socket& s, ScriptedServer&) {
    read_request(s);
    send(s, "FAIL" + framed("device offline"));
  }});
  adb::DeviceHandle gone = refused.device();
  gone.observer = observer;
  // The same observer serves both handles, so the first command's entries are removed before the
  // second list is compared.
  observer->told.clear();
  ASSERT_FALSE(adb::run_shell_captured(gone, "getprop x"));
  // The request is told even though the device was never selected. No reply entry follows, and the
  // closing entry carries the same message as the returned error.
  EXPECT_EQ(observer->told,
            (std::vector<std::string>{"request shell: getprop x",
                                      "ended failed: ADB request failed - device offline"}));
}

}  // namespace
}  // namespace adbtest

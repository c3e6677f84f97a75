// The client's bytes on the wire and its handling of misbehaving peers, against a scripted
// TCP peer on 127.0.0.1 that plays the ADB server's side one connection at a time.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "adb/connection.h"
#include "adb/install.h"
#include "adb/protocol.h"
#include "adb/server_handle.h"
#include "adb/shell.h"
#include "adb/sync.h"

namespace adbtest {
namespace {

using namespace velmora;
using asio::ip::tcp;
using Socket = tcp::socket;

// Reads one host request (length prefix + text).
std::string read_request(Socket& s) {
  char digits[4];
  asio::read(s, asio::buffer(digits));
  std::string text(*adb::protocol::decode_length(std::string_view(digits, 4)), '\0');
  asio::read(s, asio::buffer(text));
  return text;
}

void send(Socket& s, std::string_view bytes) {
  asio::write(s, asio::buffer(bytes));
}

std::string framed(std::string_view text) {
  return adb::protocol::encode_length(text.size()) + std::string(text);
}

std::string v2_packet(char id, std::string_view payload) {
  std::string out(1, id);
  char length[4];
  adb::protocol::put_u32le(length, static_cast<std::uint32_t>(payload.size()));
  return out + std::string(length, 4) + std::string(payload);
}

// Serves scripted connections in order; each handler gets the accepted socket, which is
// closed when the handler returns. Requests seen are logged for the test to check.
class ScriptedServer {
 public:
  using Handler = std::function<void(Socket&, ScriptedServer&)>;

  explicit ScriptedServer(std::vector<Handler> handlers)
      : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, handlers = std::move(handlers)] {
      for (const Handler& handler : handlers) {
        Socket socket(context_);
        asio::error_code code;
        acceptor_.accept(socket, code);
        if (code || stopping_) return;
        try {
          handler(socket, *this);
        } catch (const std::exception&) {
          // The client went away mid-script; that is what some tests do.
        }
      }
    });
  }
  ~ScriptedServer() {
    // A blocked accept does not wake up when the acceptor closes: connect once to end it.
    stopping_ = true;
    asio::error_code ignored;
    Socket wake(context_);
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  adb::DeviceHandle device(std::string serial = "SER1") const {
    return {std::move(serial), {"127.0.0.1", port()}};
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Reads a request, logs it, answers OKAY.
  std::string accept_request(Socket& s) {
    std::string request = read_request(s);
    log(request);
    send(s, "OKAY");
    return request;
  }
  void log(std::string entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// Script for the first shell connection: transport, then a features answer.
ScriptedServer::Handler features(std::string list) {
  return [list](Socket& s, ScriptedServer& server) {
    server.accept_request(s);
    server.accept_request(s);
    send(s, framed(list));
  };
}

// Script for the second shell connection: transport, the shell request, then `stream`.
ScriptedServer::Handler shell_stream(std::string stream) {
  return [stream](Socket& s, ScriptedServer& server) {
    server.accept_request(s);
    server.accept_request(s);
    send(s, stream);
  };
}

// Blocks until the client closes its end (or resets it), reading and dropping what it sends.
void wait_for_close(Socket& s) {
  char sink[4096];
  asio::error_code code;
  while (!code) s.read_some(asio::buffer(sink), code);
}

std::uint16_t closed_port() {
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();  // closed again when the acceptor goes away
}

class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            (std::string("velmora-adb-client-") +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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

TEST(Limits, TestHooksAndWords) {
  using std::chrono::milliseconds;
  ::setenv("VELMORA_TEST_ADB_SERVER_LIMIT_MS", "250", 1);
  ::setenv("VELMORA_TEST_ADB_DEVICE_LIMIT_MS", "0", 1);  // not a limit: the default stays
  ::setenv("VELMORA_TEST_ADB_START_LIMIT_MS", "+5", 1);  // digits only
  const adb::Limits limits = adb::default_server_address().limits;
  ::unsetenv("VELMORA_TEST_ADB_SERVER_LIMIT_MS");
  ::unsetenv("VELMORA_TEST_ADB_DEVICE_LIMIT_MS");
  ::unsetenv("VELMORA_TEST_ADB_START_LIMIT_MS");
  EXPECT_EQ(limits.server, milliseconds(250));
  EXPECT_EQ(limits.device, adb::Limits{}.device);
  EXPECT_EQ(limits.start_server, adb::Limits{}.start_server);

  EXPECT_EQ(adb::describe_duration(milliseconds(600'000)), "10 minutes");
  EXPECT_EQ(adb::describe_duration(milliseconds(60'000)), "1 minute");
  EXPECT_EQ(adb::describe_duration(milliseconds(30'000)), "30 seconds");
  EXPECT_EQ(adb::describe_duration(milliseconds(1'000)), "1 second");
  EXPECT_EQ(adb::describe_duration(milliseconds(1'500)), "1500 ms");
}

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

TEST(Shell, RequestsOnTheWireFollowTheFeaturesAndTerm) {
  struct Case {
    const char* name;
    std::optional<std::string> term;  // nullopt: unset
    std::string features;
    std::string request;
  };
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
    if (c.term) {
      ::setenv("TERM", c.term->c_str(), 1);
    } else {
      ::unsetenv("TERM");
    }
    const bool v2 = c.request.starts_with("shell,");
    ScriptedServer server({features(c.features),
                           shell_stream(v2 ? v2_packet(1, "hi\n") + v2_packet(3, "\0") : "hi\n")});
    const auto output = adb::run_shell_captured(server.device(), "echo hi");
    ASSERT_TRUE(output) << c.name << ": " << output.error().message();
    EXPECT_EQ(output->bytes, "hi\n") << c.name;
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"host:transport:SER1", "host:features",
                                                           "host:transport:SER1", c.request}))
        << c.name;
  }
  ::unsetenv("TERM");
}

TEST(Shell, RefusedFeaturesMeanLegacyAndRefusedTransportFails) {
  ScriptedServer legacy({[](Socket& s, ScriptedServer& server) {
                           server.accept_request(s);
                           read_request(s);
                           send(s, "FAIL" + framed("closed"));
                         },
                         shell_stream("plain\n")});
  const auto output = adb::run_shell_captured(legacy.device(), "getprop x");
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->bytes, "plain\n");
  EXPECT_EQ(output->exit_status, std::nullopt);
  EXPECT_EQ(legacy.requests().back(), "shell:getprop x");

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
  EXPECT_EQ(server.requests()[0], "host:transport-any");
  EXPECT_EQ(server.requests()[2], "host:transport-any");
}

TEST(Shell, CapturedOutputCarriesTheExitStatus) {
  ScriptedServer server(
      {features("shell_v2"),
       shell_stream(v2_packet(2, "/system/bin/sh: getprop: not found\n") + v2_packet(3, "\x7f"))});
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
  const Case cases[] = {{"at the limit", 4096, true}, {"one byte over", 4097, false}};
  for (const Case& c : cases) {
    ScriptedServer server({features("shell_v2"), [&c](Socket& s, ScriptedServer& srv) {
                             srv.accept_request(s);
                             srv.accept_request(s);
                             for (std::size_t left = c.sent; left > 0;) {
                               const std::size_t piece = std::min<std::size_t>(left, 1000);
                               send(s, v2_packet(1, std::string(piece, 'x')));
                               left -= piece;
                             }
                             send(s, v2_packet(3, std::string(1, '\0')));
                             if (!c.fits) wait_for_close(s);
                           }});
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

// Reads a sync packet header: id and value.
std::pair<std::string, std::uint32_t> read_sync_header(Socket& s) {
  char header[8];
  asio::read(s, asio::buffer(header));
  return {std::string(header, 4), adb::protocol::get_u32le(header + 4)};
}

TEST(Push, PacketsOnTheWireAndBytesUnchanged) {
  std::string content;
  for (int i = 0; i < 200000; ++i) content += static_cast<char>((i * 131) ^ (i >> 8));
  std::vector<std::uint32_t> chunk_sizes;
  std::string received, send_path;
  std::uint32_t mtime = 0;

  ScriptedServer server({[&](Socket& s, ScriptedServer& srv) {
    srv.accept_request(s);
    srv.accept_request(s);
    auto [id, length] = read_sync_header(s);
    send_path.resize(length);
    asio::read(s, asio::buffer(send_path));
    for (;;) {
      auto [kind, value] = read_sync_header(s);
      if (kind == "DONE") {
        mtime = value;
        break;
      }
      chunk_sizes.push_back(value);
      std::string data(value, '\0');
      asio::read(s, asio::buffer(data));
      received += data;
    }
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
  EXPECT_EQ(chunk_sizes, (std::vector<std::uint32_t>{65535, 65535, 65535, 3395}));
  EXPECT_EQ(reported, content.size());
  EXPECT_GE(mtime, before);
  EXPECT_LE(mtime, before + 5);
}

TEST(Push, DeviceRefusalAndBrokenStatus) {
  struct Case {
    const char* name;
    std::string status;
    std::string message;
  };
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

TEST(Install, StreamsTheFileAndJudgesTheReply) {
  TempDir dir;
  const auto apk = dir.path() / "velmora-epaper.apk";
  const std::string content(150000, 'z');
  std::ofstream(apk, std::ios::binary) << content;

  struct Case {
    const char* name;
    std::vector<std::string> reply;      // its pieces, sent apart
    std::optional<std::string> message;  // nullopt: success
  };
  const Case cases[] = {
      {"success", {"Success\n"}, std::nullopt},
      {"success in pieces", {"Succ", "ess\n"}, std::nullopt},
      {"success byte by byte", {"S", "u", "c", "c", "e", "s", "s", "\n"}, std::nullopt},
      {"refusal in pieces",
       {"Failure [INSTALL_", "FAILED_INVALID_APK]\n"},
       "ADB request failed - Failure [INSTALL_FAILED_INVALID_APK]"},
      {"success and more", {"Success\n", "Success\n"}, "ADB request failed - Success\nSuccess"},
      {"a reply beyond the limit",
       {std::string(1000, 'F'), std::string(1000, 'F')},
       "ADB request failed - " + std::string(1024, 'F') + " (cut at 1024 bytes)"},
      {"refused",
       {"Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n"},
       "ADB request failed - Failure [INSTALL_FAILED_VERSION_DOWNGRADE]"},
      {"no line feed", {"Success"}, "ADB request failed - Success"},
      {"no reply", {}, "the device closed the install stream without a reply"},
  };
  for (const Case& c : cases) {
    std::string received;
    ScriptedServer server({[&](Socket& s, ScriptedServer& srv) {
      srv.accept_request(s);
      srv.accept_request(s);
      received.resize(content.size());
      asio::read(s, asio::buffer(received));
      for (const std::string& piece : c.reply) {
        send(s, piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }});
    std::uint64_t reported = 0;
    const auto installed =
        adb::install_apk(server.device(), apk, [&](std::uint64_t n) { reported += n; });
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"host:transport:SER1",
                                                           "exec:cmd package 'install' -S 150000"}))
        << c.name;
    EXPECT_EQ(received, content) << c.name;
    EXPECT_EQ(reported, content.size()) << c.name;
    if (!c.message) {
      EXPECT_TRUE(installed) << c.name << ": " << installed.error().message();
    } else {
      ASSERT_FALSE(installed) << c.name;
      EXPECT_EQ(installed.error().message(), *c.message) << c.name;
    }
  }
}

TEST(Install, LocalFailuresNeedNoServer) {
  TempDir dir;
  const adb::DeviceHandle device{"SER1", {"127.0.0.1", closed_port()}};
  std::ofstream(dir.path() / "app.zip") << "x";
  const auto wrong = adb::install_apk(device, dir.path() / "app.zip");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, adb::AdbError::Kind::Local);
  EXPECT_NE(wrong.error().message().find("app.zip"), std::string::npos);

  const auto missing = adb::install_apk(device, dir.path() / "absent.apk");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, adb::AdbError::Kind::Io);
  EXPECT_EQ(missing.error().message(),
            (dir.path() / "absent.apk").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace adbtest

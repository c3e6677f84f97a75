// Streamed installs against a scripted ADB server: the file on the wire and the verdict read
// from the reply, and the failures found before any server is asked.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adb/install.h"
#include "fixtures/scripted_adb_server.h"

namespace adbtest {
namespace {

using namespace velmora;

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

// ADB peers that fall silent or go away, as the technician sees it: the real installer in a
// real terminal gives up with a reason instead of waiting forever, and never reports a command
// lost with its display as done.
#include <gtest/gtest.h>

#include <unistd.h>

#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// A server that accepts connections but never answers: a socket that listens and never
// accepts (the system completes the connections by itself).
class SilentServer {
 public:
  SilentServer() : acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {}
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
};

TEST(AdbFaults, SilentServerEndsTheAttemptWithItsReason) {
  SilentServer silent;
  // Debian's "adb start-server", which the installer runs, waits forever on such a server.
  InstallerSession session({.scenario = "no-device.json",
                            .env = {{"ANDROID_ADB_SERVER_PORT", std::to_string(silent.port())},
                                    {"VELMORA_TEST_ADB_START_LIMIT_MS", "1000"},
                                    {"VELMORA_TEST_ADB_SERVER_LIMIT_MS", "1000"}}});
  auto& term = session.terminal();
  ASSERT_TRUE(term.wait_for_text("Do you want to try to connect again? [Y/n]"));
  EXPECT_NE(term.screen().find("Error connecting to device:\nthe ADB server does not answer "
                               "(\"adb start-server\" did not finish within 1 second)\n\n"
                               "No device detected, please connect your device...\n\n"
                               "Do you want to try to connect again? [Y/n]"),
            std::string::npos)
      << term.screen();
  term.type("n");
  EXPECT_EQ(term.wait_for_exit(), 0);
}

// The runs of several displays start the server under the same limit as the one-display run.
TEST(AdbFaults, SilentServerEndsASeveralDisplayRunWithItsReason) {
  SilentServer silent;
  const std::filesystem::path answers = std::filesystem::temp_directory_path() /
                                        ("velmora-silent-" + std::to_string(getpid()) + ".json");
  std::ofstream(answers) << R"({"mode": "standard"})";
  InstallerSession session({.scenario = "no-device.json",
                            .args = {"--answers", answers.string(), "--all"},
                            .env = {{"ANDROID_ADB_SERVER_PORT", std::to_string(silent.port())},
                                    {"VELMORA_TEST_ADB_START_LIMIT_MS", "1000"},
                                    {"VELMORA_TEST_ADB_SERVER_LIMIT_MS", "1000"}}});
  auto& term = session.terminal();
  EXPECT_EQ(term.wait_for_exit(60s), 1);
  std::filesystem::remove(answers);
  EXPECT_NE(term.screen().find("Error connecting to the ADB server:\nthe ADB server does not "
                               "answer (\"adb start-server\" did not finish within 1 second)"),
            std::string::npos)
      << term.screen();
}

// Debian's server ends the stream of a command whose display went away without the exit
// packet: the task fails on its own line instead of passing and failing later elsewhere.
TEST(AdbFaults, DisplayLostDuringACommandFailsItsTask) {
  InstallerSession session({.start_installer = false, .real_adb_server = true});
  devicesim::Faults faults;
  faults.unplug = {{.service = "am force-stop", .after_bytes = 0, .times = 1}};
  session.simulator().set_faults(faults);
  session.start();
  auto& term = session.terminal();
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"Select installation mode:", ""},
      {"Enter a name for your device", ""},
      {"customize the boot logo?", "n"}};
  for (const auto& [prompt, text] : answers) {
    ASSERT_TRUE(term.wait_for_text(prompt));
    if (text.empty()) {
      term.press({"Enter"});
    } else {
      term.type(text);
    }
  }
  EXPECT_EQ(term.wait_for_exit(60s), 1);
  const auto lines = term.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "   Can't stop Papyrix") << term.screen();
  EXPECT_TRUE(lines.back().starts_with(
      "AdbClient(Protocol(\"the connection to the device was lost before the command finished"))
      << term.screen();
  EXPECT_EQ(term.screen().find("Papyrix stopped"), std::string::npos) << term.screen();
  EXPECT_EQ(term.screen().find("webview"), std::string::npos) << term.screen();
}

}  // namespace
}  // namespace e2e

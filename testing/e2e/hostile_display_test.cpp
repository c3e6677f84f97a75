// A hostile display behind Debian's real ADB server: escape sequences, bidi controls, 1 MiB
// lines, answers in 3-byte pieces and endless output. The installer's screen stays its own, the
// display's text shows escaped, the run ends with a clear result and the display runs nothing
// the installer did not mean.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "installer_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kRunTimeout = 180s;

// A private answers file, removed at the end.
class AnswersFile {
 public:
  explicit AnswersFile(const std::string& text) {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() / ("velmora-hostile-" + std::to_string(getpid()) + "-" +
                                         std::to_string(counter++) + ".json");
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~AnswersFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

// The pane's title: a display that could write to the terminal would set it to "owned".
std::string pane_title(tmuxharness::Terminal& term) {
  return term.title();
}

// The visible screen only, without the history a cleared screen may have pushed away.
std::string visible_screen(tmuxharness::Terminal& term) {
  return term.visible_screen();
}

// Every command the display ran is one the installer sends; a TERM that reached the device's
// shell would add "reboot".
void expect_only_meant_commands(const devicesim::DeviceState& state) {
  const std::set<std::string> tools = {"getprop", "pm",   "am",    "dpm",   "dumpsys", "settings",
                                       "setprop", "date", "mkdir", "chmod", "input",   "cmd"};
  ASSERT_FALSE(state.commands.empty());
  for (const auto& argv : state.commands) {
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(tools.count(argv[0]), 1u) << argv[0];
    for (const std::string& word : argv) EXPECT_EQ(word.find("reboot"), std::string::npos) << word;
  }
}

TEST(HostileDisplay, TheScreenStaysTheInstallersAndTheRunEnds) {
  AnswersFile answers(R"({"mode": "standard", "name": "Desk"})");
  InstallerSession session({.scenario = "hostile.json",
                            .args = {"--answers", answers.path()},
                            // (tmux would take an argument ending in ';' as its own separator)
                            .env = {{"TERM", "xterm:reboot;true"}},
                            .rows = 90,
                            .real_adb_server = true});
  auto& term = session.terminal();
  const auto status = term.wait_for_exit(kRunTimeout);
  const std::string screen = visible_screen(term);
  EXPECT_EQ(status, 0) << screen;
  EXPECT_EQ(pane_title(term).find("owned"), std::string::npos) << pane_title(term);
  // Nothing cleared: the banner is still on the visible screen, above the device block.
  EXPECT_NE(screen.find("Velmora Epaper Installer"), std::string::npos) << screen;
  EXPECT_NE(screen.find("     Model:     BDL\\x1b]0;owned\\x07\\x1b[2J<U+009B>31m\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("     Android:   11<U+202E>\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Installation completed successfully!"), std::string::npos) << screen;

  const devicesim::DeviceState state = session.device().snapshot();
  EXPECT_EQ(state.packages.at("io.velmora.epaper").version_name, "2.2.0");
  expect_only_meant_commands(state);
}

// Output beyond the limit ends the command with a clear error instead of growing memory; a
// failure before the tasks is reported, and the report shows the display's text escaped.
TEST(HostileDisplay, EndlessOutputEndsTheRunWithAClearError) {
  const std::string scenario = R"({"devices": [{"brand": "rockchip", "model": "BDL4330QL/00"}],
    "faults": {"noise": [{"command": "dumpsys device_policy", "text": "\u001b[2J\u009b31m\u202e",
                          "repeat": 2000000}]}})";
  AnswersFile answers(R"({"mode": "standard"})");
  InstallerSession session({.scenario = scenario,
                            .args = {"--answers", answers.path()},
                            .rows = 90,
                            .real_adb_server = true});
  auto& term = session.terminal();
  const auto status = term.wait_for_exit(kRunTimeout);
  const std::string screen = visible_screen(term);
  EXPECT_EQ(status, 1) << screen;
  EXPECT_NE(screen.find("Installation failed:\nthe output of \"dumpsys device_policy\" passed the "
                        "limit of 16 MiB; the command was ended"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Velmora Epaper Installer"), std::string::npos) << screen;
  expect_only_meant_commands(session.device().snapshot());
}

// A display that is not supported is named in the final report, escaped.
TEST(HostileDisplay, AnUnsupportedDisplayIsNamedEscaped) {
  const std::string scenario =
      R"({"brand": "Acme\u001b]0;owned\u0007", "model": "TV\u009b2J\u202e", "android": "9\u001b[2J"})";
  AnswersFile answers(R"({"mode": "standard"})");
  InstallerSession session({.scenario = scenario,
                            .args = {"--answers", answers.path()},
                            .rows = 90,
                            .real_adb_server = true});
  auto& term = session.terminal();
  const auto status = term.wait_for_exit(kRunTimeout);
  const std::string screen = visible_screen(term);
  EXPECT_EQ(status, 1) << screen;
  EXPECT_EQ(pane_title(term).find("owned"), std::string::npos) << pane_title(term);
  EXPECT_NE(screen.find("This device isn't supported for installation: Acme\\x1b]0;owned\\x07 "
                        "TV<U+009B>2J<U+202E> (v9\\x1b[2J)"),
            std::string::npos)
      << screen;
}

}  // namespace
}  // namespace e2e

// The connection stage as the technician sees it: the real installer in a real terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "installer_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* const kBlockFirstLine = "Error connecting to device:";
const char* const kBlockAdvice = "No device detected, please connect your device...";
const char* const kQuestion = "Do you want to try to connect again? [Y/n]";

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

TEST(ConnectionStage, NoDeviceRetriesOnEnterAndExitsOnNo) {
  InstallerSession session({.scenario = "no-device.json"});
  auto& term = session.terminal();
  ASSERT_TRUE(term.wait_for_text(kQuestion));
  const std::string first = term.screen();
  EXPECT_NE(
      first.find(std::string(kBlockFirstLine) + "\nDevice not found: no device connected\n\n" +
                 kBlockAdvice + "\n\n" + kQuestion),
      std::string::npos)
      << first;

  // Enter answers yes: the six lines vanish and the next attempt draws its block in their place.
  const auto asked = [&] {
    std::size_t n = 0;
    for (const auto& request : session.simulator().requests()) n += request == "host:devices";
    return n;
  };
  ASSERT_EQ(asked(), 1u);
  term.press({"Enter"});
  ASSERT_TRUE(tmuxharness::wait_until([&] { return asked() >= 2; }, "a second device list"));
  ASSERT_EQ(asked(), 2u);
  ASSERT_TRUE(term.wait_for_text(kQuestion));
  const std::string second = term.screen();
  EXPECT_EQ(count(second, kBlockFirstLine), 1u) << second;
  EXPECT_EQ(count(second, "try to connect again? yes"), 0u) << second;

  term.type("n");
  ASSERT_TRUE(term.wait_for_text("Exiting installer..."));
  EXPECT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(term.screen().find("Press Enter to exit"), std::string::npos);
}

TEST(ConnectionStage, ADeviceThatArrivesIsFoundOnRetry) {
  InstallerSession session({.scenario = "no-device.json"});
  auto& term = session.terminal();
  ASSERT_TRUE(term.wait_for_text(kQuestion));
  devicesim::DeviceSpec spec;
  spec.serial = "LATE0001";
  spec.brand = "rockchip";
  spec.model = "BDL3250";
  spec.android = "11";
  session.simulator().plug(spec);
  term.type("y");
  ASSERT_TRUE(term.wait_for_text("Serial:    LATE0001"));
  EXPECT_EQ(term.screen().find(kBlockFirstLine), std::string::npos);
}

TEST(ConnectionStage, TwoDevicesAreRefusedByCount) {
  InstallerSession session({.scenario = "two-devices.json"});
  ASSERT_TRUE(session.terminal().wait_for_text("Device not found: too many devices connected"));
  session.terminal().type("n");
  EXPECT_EQ(session.terminal().wait_for_exit(), 0);
}

TEST(ConnectionStage, UnauthorizedDeviceFailsIdentificationWithTheServersRefusal) {
  InstallerSession session({.scenario = "unauthorized.json"});
  auto& term = session.terminal();
  ASSERT_TRUE(term.wait_for_text("Press Enter to exit..."));
  const std::string screen = term.screen();
  EXPECT_NE(screen.find(" Installation failed:\nADB request failed - device unauthorized.\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("Device Information:"), std::string::npos);
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
}

TEST(ConnectionStage, SupportRuleDecidesAfterTheDeviceBlock) {
  struct Case {
    const char* vendor;
    const char* model;
    bool supported;
  };
  const Case cases[] = {{"rockchip", "BDL3250EL", true},
                        {"Philips", "55xBDLy", true},
                        {"ROCKCHIP", "BDL3250EL", false},
                        {"philips", "55BDL4511D", false},
                        {"rockchip", "bdl3250", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + " " + c.model);
    InstallerSession session({.scenario = std::string(R"({"serial": "S1", "brand": ")") + c.vendor +
                                          R"(", "model": ")" + c.model + R"(", "android": "12"})"});
    auto& term = session.terminal();
    ASSERT_TRUE(term.wait_for_text("Android:   12"));
    const std::string block = std::string(" Device Information:\n     Serial:    S1\n") +
                              "     Vendor:    " + c.vendor + "\n     Model:     " + c.model +
                              "\n     Android:   12\n\n";
    if (c.supported) {
      ASSERT_TRUE(term.wait_for_text("Select installation mode:"));
      EXPECT_NE(term.screen().find(block), std::string::npos) << term.screen();
    } else {
      ASSERT_TRUE(term.wait_for_text("Press Enter to exit..."));
      EXPECT_NE(term.screen().find(block +
                                   "\n Installation failed:\nThis device isn't supported "
                                   "for installation: " +
                                   c.vendor + " " + c.model + " (v12)\nPress Enter to exit..."),
                std::string::npos)
          << term.screen();
      term.press({"Enter"});
      EXPECT_EQ(term.wait_for_exit(), 0);
    }
  }
}

TEST(ConnectionStage, DeploysItsAdbToolsIntoAPrivateFolder) {
  InstallerSession session;
  ASSERT_TRUE(session.terminal().wait_for_text("Select installation mode:"));
  // One subfolder, named after the carried files' contents.
  const fs::path folder =
      session.temp_dir() / ("velmora-" + std::to_string(geteuid())) / "velmora_epd_adb";
  ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  const fs::path tool = fs::directory_iterator(folder)->path() / "adb";
  EXPECT_TRUE(fs::is_regular_file(tool));
  EXPECT_EQ(fs::file_size(tool), fs::file_size("/usr/lib/android-sdk/platform-tools/adb"));
}

TEST(ConnectionStage, FailedDeploymentEndsWithItsReason) {
  InstallerSession session({.start_installer = false});
  const fs::path folder = session.temp_dir() / ("velmora-" + std::to_string(geteuid()));
  fs::create_directories(folder);
  std::ofstream(folder / "velmora_epd_adb") << "a file where the folder should be";
  const auto run = tmuxharness::run_plain(session.command(), session.environment());
  EXPECT_NE(run.exit_status, 0);
  EXPECT_TRUE(run.err.starts_with("Failed to install ADB: ")) << run.err;
  EXPECT_EQ(run.out.find("Press Enter to exit"), std::string::npos);
}

TEST(ConnectionStage, BannerThroughAPipeHasNoStyleCodes) {
  InstallerSession session({.start_installer = false});
  const fs::path folder = session.temp_dir() / ("velmora-" + std::to_string(geteuid()));
  fs::create_directories(folder);
  std::ofstream(folder / "velmora_epd_adb") << "stop right after the banner";
  const auto run = tmuxharness::run_plain(session.command(), session.environment());
  const std::string rule = "+" + std::string(100, '-') + "+\n";
  const std::string blank = "|" + std::string(100, ' ') + "|\n";
  EXPECT_EQ(run.out, "\n" + rule + blank + "|" + std::string(38, ' ') + "Velmora Epaper Installer" +
                         std::string(38, ' ') + "|\n" + blank + rule + "\n" +
                         "\xE2\x81\x9B  The program will guide you through the installation "
                         "process of Velmora E-Paper app on your device.\n"
                         "\xE2\x81\x9B  Please follow the instructions and make sure to keep your "
                         "device connected until the installation is complete.\n\n");
}

// The same stage through Debian's real ADB server, which the installer's own "start-server" finds
// already running on the private port.
TEST(ConnectionStageRealServer, ListsAndIdentifiesAttachedDisplays) {
  {
    InstallerSession session({.scenario = "no-device.json", .real_adb_server = true});
    ASSERT_TRUE(session.terminal().wait_for_text("Device not found: no device connected"));
    session.terminal().type("n");
    EXPECT_EQ(session.terminal().wait_for_exit(), 0);
  }
  {
    InstallerSession session({.scenario = "two-devices.json", .real_adb_server = true});
    ASSERT_TRUE(session.terminal().wait_for_text("Device not found: too many devices connected"));
    session.terminal().type("n");
    EXPECT_EQ(session.terminal().wait_for_exit(), 0);
  }
  {
    InstallerSession session({.real_adb_server = true});
    ASSERT_TRUE(session.terminal().wait_for_text("Select installation mode:"));
    EXPECT_NE(
        session.terminal().screen().find(" Device Information:\n     Serial:    VLM4330A0001\n"
                                         "     Vendor:    rockchip\n     Model:     "
                                         "BDL4330QL/00\n     Android:   11\n"),
        std::string::npos)
        << session.terminal().screen();
  }
}

}  // namespace
}  // namespace e2e

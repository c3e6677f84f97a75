// The simulated display against Debian's real ADB server and adb command: front end 2 must
// look like a device to software nobody here wrote.
#include "devicesim/real_adb_server.h"

#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "devicesim/simulator.h"

namespace devicesim {
namespace {

namespace fs = std::filesystem;

// Replaces the scenario's device list, so the simulator serves exactly the given device.
Scenario one_device(DeviceSpec spec = {}) {
  Scenario scenario;
  scenario.devices = {std::move(spec)};
  return scenario;
}

// Skipping in SetUp keeps the test body from running at all. The fixture holds no server; each
// test builds its own, because the device's spec has to be chosen first.
class RealAdb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kDebianAdb)) GTEST_SKIP() << "Debian's adb is not installed";
  }
};

TEST_F(RealAdb, ListedWithTheBannersIdentity) {
  Simulator sim(one_device());
  RealAdbDisplay display(sim);
  ASSERT_TRUE(display.ok()) << display.error();
  const auto listed = display.server().adb({"devices", "-l"});
  // The leading newline demands that the serial starts a line of its own, below the heading that
  // adb prints.
  EXPECT_NE(listed.output.find("\n" + display.serial()), std::string::npos) << listed.output;
  // The product shows the slash of BDL4330QL/00 as it is, while the model shows it as an
  // underscore.
  EXPECT_NE(listed.output.find(" device product:BDL4330QL/00 model:BDL4330QL_00 device:rk3566 "),
            std::string::npos)
      << listed.output;
  // The features the server reports come from the banner.
  const auto features = display.server().adb({"-s", display.serial(), "features"});
  EXPECT_EQ(features.output, "shell_v2\ncmd\nstat_v2\n");
  // Connecting again is harmless.
  const auto again = display.server().adb({"connect", display.serial()});
  EXPECT_EQ(again.output, "already connected to " + display.serial() + "\n");
  EXPECT_TRUE(display.server().wait_for_state(display.serial(), "device"));
}

TEST_F(RealAdb, ShellOutputAndExitCodes) {
  DeviceSpec legacy;
  legacy.features = "cmd,stat_v2";  // no shell_v2: "shell:" merges streams, loses the status
  struct Case {
    const char* name;
    DeviceSpec spec;
    std::vector<std::string> command;
    std::string output;
    int exit_code;
  };
  // An absent property prints an empty line and still exits 0, and 127 is the shell's status for a
  // command it cannot find. The last case runs "false" and expects 0, because the legacy shell has
  // no way to carry the status 1.
  const Case cases[] = {
      {"property", {}, {"getprop", "ro.product.model"}, "BDL4330QL/00\n", 0},
      {"absent property", {}, {"getprop", "no.such.property"}, "\n", 0},
      {"failing tool",
       {},
       {"ls", "/nonexistent"},
       "ls: /nonexistent: No such file or directory\n",
       1},
      {"missing tool",
       {},
       {"velmora-none"},
       "/system/bin/sh: velmora-none: inaccessible or not found\n",
       127},
      {"one quoted line", {}, {"echo 'a  b'; echo c"}, "a  b\nc\n", 0},
      {"legacy shell", legacy, {"getprop", "ro.product.brand"}, "rockchip\n", 0},
      {"legacy shell hides the status", legacy, {"false"}, "", 0},
  };
  // The features belong to the device's spec, so each case needs a simulator and a server of its
  // own.
  for (const Case& c : cases) {
    Simulator sim(one_device(c.spec));
    RealAdbDisplay display(sim);
    ASSERT_TRUE(display.ok()) << c.name << ": " << display.error();
    std::vector<std::string> args = {"-s", display.serial(), "shell"};
    // adb joins these words with spaces into one command line for the device's shell. That is why
    // the quoted case can pass two commands and a double space as a single word.
    args.insert(args.end(), c.command.begin(), c.command.end());
    const auto result = display.server().adb(args);
    EXPECT_EQ(result.output, c.output) << c.name;
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
  }
}

TEST_F(RealAdb, InteractiveShellReadsStandardInput) {
  Simulator sim(one_device());
  RealAdbDisplay display(sim);
  ASSERT_TRUE(display.ok()) << display.error();
  // Without a command adb opens a shell that reads the two input lines. Standard input is a pipe,
  // so no prompt or echo may appear in the output, and "exit 3" sets the status.
  const auto result =
      display.server().adb({"-s", display.serial(), "shell"}, "getprop ro.product.brand\nexit 3\n");
  EXPECT_EQ(result.output, "rockchip\n");
  EXPECT_EQ(result.exit_code, 3);
}

TEST_F(RealAdb, PushedBytesArriveUnchanged) {
  Simulator sim(one_device());
  RealAdbDisplay display(sim);
  ASSERT_TRUE(display.ok()) << display.error();
  // Several DATA chunks and a partial last one.
  std::string bytes(3 * 65536 + 1234, '\0');
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(11);
  for (char& c : bytes) c = static_cast<char>(random());
  const fs::path file = display.server().folder() / "tmp" / "boot.bin";
  // The temporary stream closes at the end of this statement, so the file is complete before adb
  // reads it.
  std::ofstream(file, std::ios::binary) << bytes;
  // Read and write for the owner plus read for the group is 0640. Setting it explicitly makes it
  // independent of the umask, and the check of stored->mode below relies on it.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const auto push = display.server().adb(
      {"-s", display.serial(), "push", file.string(), "/data/local/tmp/boot.bin"});
  ASSERT_EQ(push.exit_code, 0) << push.output;
  const auto stored = sim.device().file("/data/local/tmp/boot.bin");
  ASSERT_TRUE(stored);
  // Compared inside EXPECT_TRUE so that a failure does not print both binary strings.
  EXPECT_TRUE(stored->bytes == bytes);
  EXPECT_EQ(stored->mode, 0640u);

  // And back: pull reads what push wrote.
  const fs::path back = display.server().folder() / "tmp" / "back.bin";
  const auto pull = display.server().adb(
      {"-s", display.serial(), "pull", "/data/local/tmp/boot.bin", back.string()});
  ASSERT_EQ(pull.exit_code, 0) << pull.output;
  std::ifstream in(back, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == bytes);

  // The same file goes to a path that the device refuses, which must reach the caller as a failing
  // status with the reason.
  const auto refused =
      display.server().adb({"-s", display.serial(), "push", file.string(), "/system/boot.bin"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.output.find("Permission denied"), std::string::npos) << refused.output;
}

TEST_F(RealAdb, InstallOfAPackageFile) {
  // With abb_exec advertised the adb command asks the package service directly.
  const std::pair<std::string, std::string> cases[] = {
      {"shell_v2,cmd,stat_v2", "exec:cmd package 'install' -S "},
      {"shell_v2,cmd,stat_v2,abb_exec", "exec:cmd 'package' 'install' '-S' '"},
  };
  // Each request is the text up to the file's size. In the abb_exec form every word is quoted, so
  // its prefix ends with the opening quote of the size.
  for (const auto& [features, request] : cases) {
    DeviceSpec spec;
    spec.features = features;
    Simulator sim(one_device(spec));
    RealAdbDisplay display(sim);
    ASSERT_TRUE(display.ok()) << display.error();
    const fs::path apk = display.server().folder() / "tmp" / "app.apk";
    // The simulator takes the package's name and version from this JSON, so no real APK is needed.
    std::ofstream(apk, std::ios::binary)
        << R"({"package":"io.velmora.epaper","version_name":"2.2.0","version_code":20200})";
    const auto install = display.server().adb({"-s", display.serial(), "install", apk.string()});
    EXPECT_EQ(install.exit_code, 0) << features << ": " << install.output;
    EXPECT_EQ(install.output, "Performing Streamed Install\nSuccess\n") << features;
    // These checks have to come before the second install, which would become the last request and
    // whose shorter file would change the size compared here.
    const auto package = sim.device().package("io.velmora.epaper");
    ASSERT_TRUE(package) << features;
    EXPECT_EQ(package->version_name, "2.2.0");
    // The streamed install names the size the file has.
    EXPECT_TRUE(sim.requests().back().starts_with(request + std::to_string(fs::file_size(apk))))
        << sim.requests().back();

    // A refusal reaches the adb command as a failure with the device's text.
    std::ofstream(apk, std::ios::binary | std::ios::trunc)
        << R"({"package":"io.velmora.epaper","version_name":"1.0","version_code":1})";
    // Version code 1 is below the 20200 installed a moment ago on the same simulated device, which
    // makes this a downgrade.
    const auto downgrade = display.server().adb({"-s", display.serial(), "install", apk.string()});
    EXPECT_NE(downgrade.exit_code, 0) << features;
    EXPECT_NE(downgrade.output.find("INSTALL_FAILED_VERSION_DOWNGRADE"), std::string::npos)
        << downgrade.output;
  }
}

TEST_F(RealAdb, UnauthorizedDeviceIsListedSo) {
  DeviceSpec spec;
  spec.state = "unauthorized";
  Simulator sim(one_device(spec));
  // Built from its parts, because RealAdbDisplay waits for the state "device" and would report an
  // error for this one.
  RealAdbServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  DeviceTransportServer transport(sim);
  const std::string serial = "127.0.0.1:" + std::to_string(transport.port());
  // The result is left unchecked; the state that the server lists next is what counts.
  server.adb({"connect", serial});
  ASSERT_TRUE(server.wait_for_state(serial, "unauthorized")) << server.adb({"devices"}).output;
  const auto shell = server.adb({"-s", serial, "shell", "true"});
  EXPECT_NE(shell.exit_code, 0);
  EXPECT_NE(shell.output.find("device unauthorized"), std::string::npos) << shell.output;
}

TEST_F(RealAdb, VanishedDeviceGoesOfflineAndComesBack) {
  Simulator sim(one_device());
  RealAdbDisplay display(sim);
  ASSERT_TRUE(display.ok()) << display.error();
  // Only the connections are cut. The transport stays alive, so the server can find the device
  // again on the same port and under the same serial.
  display.transport().drop_connections();
  EXPECT_TRUE(display.server().wait_for_state(display.serial(), "offline"));
  // The server reconnects by itself (about every 10 seconds).
  EXPECT_TRUE(
      display.server().wait_for_state(display.serial(), "device", std::chrono::seconds(30)));
  // The listed state alone would not show that the new connection carries a service, so one
  // command is run over it.
  const auto result = display.server().adb({"-s", display.serial(), "shell", "echo", "back"});
  EXPECT_EQ(result.output, "back\n");
}

}  // namespace
}  // namespace devicesim

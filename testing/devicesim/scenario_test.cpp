/*
 * Checks that scenarios read from the shipped files, from JSON text and from command-line flags
 * turn into the expected Scenario values. The shipped files are loaded into a map keyed by file
 * stem, and some of them start a Simulator so that the device's own answers are checked as well as
 * the parsed fields. The other tests pin the exact error texts, how an unplug rule matches and
 * runs out, and how flags combine with a scenario file. DEVICESIM_SCENARIO_DIR must be defined by
 * the build as the directory of those files.
 */
#include "devicesim/scenario.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "devicesim/cli.h"
#include "devicesim/shell.h"
#include "devicesim/simulator.h"

namespace devicesim {
namespace {

TEST(Scenario, ShippedFilesLoadAndDescribeWhatTheyPromise) {
  std::map<std::string, Scenario> loaded;
  // Each entry of the directory has to parse, so a broken file fails here even if no check below
  // names it.
  for (const auto& entry : std::filesystem::directory_iterator(DEVICESIM_SCENARIO_DIR)) {
    auto scenario = load_scenario_file(entry.path().string());
    ASSERT_TRUE(scenario) << scenario.error();
    loaded[entry.path().stem().string()] = *scenario;
  }
  ASSERT_TRUE(loaded.count("fresh"));
  Simulator fresh(loaded["fresh"]);
  const std::string dump = run_shell(fresh.device(), "pm dump com.google.android.webview").out();
  EXPECT_NE(dump.find("versionName=110."), std::string::npos);
  // The search resumes one character past the first match, so it finds a second versionName: that
  // of the factory copy.
  EXPECT_NE(dump.find("versionName=", dump.find("versionName=110.") + 1), std::string::npos);
  EXPECT_TRUE(fresh.device().package("com.android.webview"));
  EXPECT_FALSE(fresh.device().package("io.velmora.epaper"));

  Simulator provisioned(loaded["provisioned"]);
  EXPECT_NE(
      run_shell(provisioned.device(), "dumpsys device_policy")
          .out()
          .find("admin=ComponentInfo{io.velmora.epaper/io.velmora.epaper.DeviceOwnerReceiver}"),
      std::string::npos);
  // A missing file would not crash these lookups: operator[] adds a default Scenario, whose single
  // default device then fails the comparison.
  EXPECT_EQ(Simulator(loaded["android12"]).device().property("ro.build.version.release"), "12");
  EXPECT_EQ(loaded["accounts"].devices[0].accounts, 1);
  EXPECT_EQ(loaded["unsupported-vendor"].devices[0].brand, "samsung");
  EXPECT_EQ(loaded["unauthorized"].devices[0].state, "unauthorized");
  EXPECT_EQ(loaded["two-devices"].devices.size(), 2u);
  EXPECT_TRUE(loaded["no-device"].devices.empty());
}

TEST(Scenario, RejectsMistakes) {
  // A message starts with the path of the offending key: "scenario" for a display described at the
  // top level, "devices[0]" for one in the array.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"serail": "x"})", "scenario.serail: unknown key"},
      {R"({"accounts": "one"})", "scenario.accounts: expected an integer"},
      {R"({"packages": [{"version_name": "1"}]})", "scenario.packages[0].name: required"},
      {R"({"devices": [{"model": 3}]})", "devices[0].model: expected a string"},
      {R"({"faults": {"fail": [{"request": "sync:", "mesage": "x"}]}})",
       "faults.fail[0].mesage: unknown key"},
      {R"({"files": [{"path": "/sdcard/a", "mode": "999"}]})",
       "scenario.files[0].mode: expected an octal text such as \"0644\""},
      {"{", "scenario: not valid JSON"},
  };
  for (const auto& [text, message] : cases) {
    auto scenario = parse_scenario(text);
    ASSERT_FALSE(scenario) << text;
    EXPECT_EQ(scenario.error(), message);
  }
}

TEST(Scenario, UnplugRulesMatchTheServiceTextAndCount) {
  auto scenario = parse_scenario(
      R"({"faults": {"unplug": [{"service": "am force-stop", "after_bytes": 3, "times": 1}]}})");
  ASSERT_TRUE(scenario) << scenario.error();
  Simulator sim(*scenario);
  // A service without the rule's text must not use up its single turn, or the next call would
  // already find nothing.
  EXPECT_EQ(sim.take_unplug("shell,v2,raw:getprop ro.serialno"), std::nullopt);
  // The real server passes the client's options through: the command is matched inside.
  EXPECT_EQ(sim.take_unplug("shell,v2,TERM=xterm,raw:am force-stop com.example.papyrix"), 3u);
  EXPECT_EQ(sim.take_unplug("shell,v2,TERM=xterm,raw:am force-stop com.example.papyrix"),
            std::nullopt);
}

TEST(Scenario, FlagsApplyAfterTheScenarioFile) {
  const std::string fresh = std::string(DEVICESIM_SCENARIO_DIR) + "/fresh.json";
  // --android stands before --scenario here, yet its 12 must survive the loading of the file.
  auto options = parse_cli({"--android", "12", "--scenario", fresh, "--adb-server-port", "0",
                            "--owner", "io.velmora.epaper/.DeviceOwnerReceiver", "--extra-device",
                            "SECOND:unauthorized", "--fail", "sync:=no room", "--accounts", "2"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->adb_server_port, 0);
  const Scenario& s = options->scenario;
  ASSERT_EQ(s.devices.size(), 2u);
  EXPECT_EQ(s.devices[0].android, "12");
  EXPECT_EQ(s.devices[0].packages.size(), 2u);  // from the file
  EXPECT_EQ(s.devices[0].accounts, 2);
  EXPECT_EQ(s.devices[1].serial, "SECOND");
  EXPECT_EQ(s.devices[1].state, "unauthorized");
  ASSERT_EQ(s.faults.fail.size(), 1u);
  EXPECT_EQ(s.faults.fail[0].message, "no room");

  // --no-device wins over --serial, which finds no device to name.
  auto none = parse_cli({"--no-device", "--serial", "X"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->scenario.devices.empty());
  EXPECT_EQ(parse_cli({"--adb-server-port", "70000"}).error(),
            "--adb-server-port needs a port number (0 to 65535)");
  EXPECT_EQ(parse_cli({"--bogus"}).error(), "unknown argument --bogus (see --help)");
  EXPECT_EQ(parse_cli({"--serial"}).error(), "--serial needs a value");
}

}  // namespace
}  // namespace devicesim

// Network displays and maintenance runs through the installer binary: Debian's real ADB server,
// simulated displays behind it (plugged in as the server already holds them, or only listening
// on the network until the run connects them), the test package server over HTTPS.
#include <unistd.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "devicesim/device_transport.h"
#include "devicesim/real_adb_fixture.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"
#include "installer_session.h"
#include "package_server.h"
#include "scratch_folder.h"
#include "simulated_site.h"
#include "tmux_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr auto kRunTimeout = std::chrono::seconds(120);
const std::string kApp = "io.velmora.epaper";
const std::string kOurOwner = R"("device_owner": "io.velmora.epaper/.DeviceOwnerReceiver")";
const std::string kOtherOwner = R"("device_owner": "com.other.kiosk/.Admin")";

// A display with the current WebView, the app at `app_version` (left out when empty) and
// `owner` as its owner line (empty: none).
std::string display(const std::string& serial, const std::string& app_version,
                    const std::string& owner) {
  std::string packages =
      R"({"name": "com.google.android.webview", "version_name": "121.0.6167.178",
          "version_code": 616717800, "factory_version_name": "83.0.4103.120"})";
  if (!app_version.empty()) {
    packages += R"(, {"name": "io.velmora.epaper", "version_name": ")" + app_version +
                R"(", "version_code": 20100,
        "activities": ["io.velmora.epaper.MainActivity"],
        "receivers": ["io.velmora.epaper.DeviceOwnerReceiver"]})";
  }
  return R"({"serial": ")" + serial + R"(", "packages": [)" + packages + "]" +
         (owner.empty() ? "" : ", " + owner) + "}";
}

// Every file on the display with its bytes.
std::map<std::string, std::string> file_bytes(const devicesim::DeviceModel& model) {
  std::map<std::string, std::string> files;
  for (const auto& [path, entry] : model.snapshot().files) files[path] = entry.bytes;
  return files;
}

// What a maintenance run must never do to a display: push a file (its files are still `files`),
// install a package, or run a command that changes a setting, a property, the owner or the screen.
::testing::AssertionResult untouched_but_for_the_app(
    const devicesim::DeviceModel& model, const std::map<std::string, std::string>& files) {
  const auto state = model.snapshot();
  for (const auto& argv : state.commands) {
    const std::string tool = argv.empty() ? "" : argv[0] + (argv.size() > 1 ? " " + argv[1] : "");
    for (const char* never : {"settings put", "setprop", "dpm", "input", "date", "mkdir", "chmod",
                              "pm install", "pm uninstall"}) {
      if (tool.starts_with(never)) return ::testing::AssertionFailure() << "ran " << tool;
    }
  }
  if (file_bytes(model) != files) return ::testing::AssertionFailure() << "a file was pushed";
  return ::testing::AssertionSuccess();
}

// The site's displays reached over the network or held by the server before the run; the
// installer runs with plain output or in a terminal.
class Site : public SimulatedSite {
 public:
  Site() : SimulatedSite("velmora-network") {}

  // A display on the network the server does not know yet; returns its address.
  std::string listen(const std::string& scenario) {
    auto sim = devicesim::Simulator::from_json(scenario);
    if (!sim) throw std::runtime_error("scenario: " + sim.error());
    return SimulatedSite::listen(std::move(*sim));
  }
  // A display the server holds before the run, as one plugged in; returns its serial.
  std::string attach(const std::string& scenario) {
    return SimulatedSite::attach(listen(scenario));
  }

  std::vector<std::string> command(const std::vector<std::string>& args) const {
    std::vector<std::string> command = {installer_path(), "--record", record_path().string()};
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }
  tmuxharness::PlainRun run(const std::vector<std::string>& args) const {
    return tmuxharness::run_plain(command(args), environment());
  }
  tmuxharness::Terminal& start(const std::vector<std::string>& args) {
    return SimulatedSite::start(command(args), environment());
  }
  // Whether the server lists `serial` now, in any state.
  bool listed(const std::string& serial) const {
    return server().adb({"devices"}).output.find(serial + "\t") != std::string::npos;
  }
  // The record lines, by the display's own serial.
  std::map<std::string, json> records() const {
    std::map<std::string, json> lines;
    for (json& record : record_lines(record_path())) {
      const std::string serial = record["serial"].get<std::string>();
      lines[serial] = std::move(record);
    }
    return lines;
  }
};

class NetworkAndUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(devicesim::kDebianAdb)) GTEST_SKIP() << "Debian's adb is not installed";
  }
};

// One display named with -s: what an update does and leaves alone, by the display's state.
TEST_F(NetworkAndUpdate, UpdateOfOneDisplayByItsState) {
  struct Case {
    std::string name;
    std::string app_version;  // empty: not installed
    std::string owner;
    int status;
    std::string shown;  // a line of the output
    std::string result;
    std::string app_after;  // empty: not installed after the run
  };
  const Case cases[] = {
      {"current", "2.2.0", kOurOwner, 0, "Changes: app up to date, webview up to date",
       "left alone", "2.2.0"},
      {"outdated app", "2.1.0", kOurOwner, 0,
       "Changes: app 2.1.0 \xE2\x86\x92 2.2.0, webview up to date", "updated", "2.2.0"},
      {"never provisioned", "", "", 1,
       "Left alone: not provisioned yet (the app is not installed), run without --update",
       "left alone", ""},
      {"another owner", "2.2.0", kOtherOwner, 1,
       "DeviceOwner(NotTheApp(\"com.other.kiosk/com.other.kiosk.Admin\"))", "failed", "2.2.0"},
  };
  Site site;
  std::map<std::string, std::string> serials;
  for (const Case& c : cases) {
    serials[c.name] =
        site.attach(display("VLM-" + std::to_string(serials.size()), c.app_version, c.owner));
  }
  for (const Case& c : cases) {
    const std::string& serial = serials[c.name];
    const auto files = file_bytes(site.model(serial));
    const auto run = site.run({"--update", "-s", serial});
    EXPECT_EQ(run.exit_status, c.status) << c.name << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << c.name << "\n" << run.out;

    auto& model = site.model(serial);
    const auto app = model.package(kApp);
    EXPECT_EQ(app ? app->version_name : "", c.app_after) << c.name;
    EXPECT_TRUE(untouched_but_for_the_app(model, files)) << c.name;
    const auto state = model.snapshot();
    // Only the outdated app is installed; nothing else is.
    EXPECT_EQ(state.installed_bytes > 0, c.name == "outdated app") << c.name;
    if (c.name == "another owner") {
      EXPECT_EQ(model.device_owner()->package, "com.other.kiosk");
    }
    if (c.name == "never provisioned") {
      EXPECT_TRUE(state.started_activities.empty());
    }
  }
  const auto records = site.records();
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const json& record = records.at("VLM-" + std::to_string(i));
    EXPECT_EQ(record["run"], "update") << cases[i].name;
    EXPECT_EQ(record["result"], cases[i].result) << cases[i].name;
    EXPECT_EQ(record["options"], json::parse(R"({"beta": false})")) << cases[i].name;
    EXPECT_TRUE(record["address"].is_null()) << cases[i].name;
  }
  EXPECT_EQ(records.at("VLM-2")["reason"],
            "not provisioned yet (the app is not installed), run without --update");
}

// A display the server does not know: the run connects it, updates it, records its address and
// lets it go again.
TEST_F(NetworkAndUpdate, ConnectReachesAnUnknownDisplayAndLetsItGoAfterwards) {
  Site site;
  const std::string address = site.listen(display("VLMNET", "2.1.0", kOurOwner));
  const auto run = site.run({"--update", "--connect", address});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(address + ": connected\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(address + ": disconnected\n"), std::string::npos) << run.out;
  EXPECT_EQ(site.model(address).package(kApp)->version_name, "2.2.0");
  EXPECT_FALSE(site.listed(address)) << site.server().adb({"devices"}).output;

  const auto records = site.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.at("VLMNET")["address"], address);
  EXPECT_EQ(records.at("VLMNET")["run"], "update");
  EXPECT_EQ(records.at("VLMNET")["result"], "updated");
}

// --all --update across three displays, one of them reached over the network, with an address
// where nothing listens: that one fails the run, the others go on; a display connected before the
// run stays connected, the one the run connected does not.
TEST_F(NetworkAndUpdate, AllUpdatesEveryProvisionedDisplayWhileAnAddressFails) {
  Site site;
  const std::string current = site.attach(display("VLMCUR", "2.2.0", kOurOwner));
  const std::string outdated = site.attach(display("VLMOLD", "2.1.0", kOurOwner));
  const std::string fresh = site.listen(display("VLMNEW", "", ""));
  const std::string nobody = "127.0.0.1:" + std::to_string(devicesim::unused_local_port());
  std::map<std::string, std::map<std::string, std::string>> files;
  for (const auto& serial : {current, fresh}) files[serial] = file_bytes(site.model(serial));

  const auto run = site.run(
      {"--update", "--all", "--connect", fresh, "--connect", nobody, "--connect", current});
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  const std::string& out = run.out;
  EXPECT_NE(out.find(fresh + ": connected\n"), std::string::npos) << out;
  EXPECT_NE(out.find(nobody + ": failed: "), std::string::npos) << out;
  EXPECT_NE(out.find(current + ": already connected\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Summary: 0 installed, 1 updated, 2 left alone, 0 failed, 0 refused, "
                     "0 stopped"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(current + "  BDL4330QL/00  left alone: already current: app up to date, "
                               "webview up to date\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(outdated +
                     "  BDL4330QL/00  done: app 2.1.0 \xE2\x86\x92 2.2.0, webview up to date\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(fresh + "  BDL4330QL/00  left alone: not provisioned yet (the app is not "
                             "installed), run without --update\n"),
            std::string::npos)
      << out;

  EXPECT_EQ(site.model(outdated).package(kApp)->version_name, "2.2.0");
  for (const auto& serial : {current, fresh}) {
    EXPECT_EQ(site.model(serial).snapshot().installed_bytes, 0u) << serial;
    EXPECT_TRUE(untouched_but_for_the_app(site.model(serial), files[serial])) << serial;
  }
  EXPECT_TRUE(site.listed(current));
  EXPECT_TRUE(site.listed(outdated));
  EXPECT_FALSE(site.listed(fresh));

  const auto records = site.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.at("VLMCUR")["result"], "left alone");
  EXPECT_EQ(records.at("VLMCUR")["why"], "already current");
  EXPECT_EQ(records.at("VLMCUR")["address"], current);
  EXPECT_EQ(records.at("VLMOLD")["result"], "updated");
  EXPECT_TRUE(records.at("VLMOLD")["address"].is_null());
  EXPECT_EQ(records.at("VLMNEW")["result"], "left alone");
  EXPECT_EQ(records.at("VLMNEW")["address"], fresh);
  for (const auto& [serial, record] : records) EXPECT_EQ(record["run"], "update") << serial;
}

// A station reaches its display again after the network lost it, and on Ctrl-C lets go of it.
TEST_F(NetworkAndUpdate, StationConnectsAgainAfterALossAndLetsGoOnCtrlC) {
  Site site;
  const std::string address = site.listen(display("VLMNET", "2.2.0", kOurOwner));
  auto& terminal = site.start({"--update", "--watch", "--connect", address});
  ASSERT_TRUE(terminal.wait_for_text(address + "  BDL4330QL/00  done", kRunTimeout));

  // The display drops off the network (a reboot): the server no longer lists it.
  site.server().adb({"disconnect", address});
  ASSERT_TRUE(site.server().wait_for_state(address, "absent"));
  ASSERT_TRUE(
      terminal.wait_for_text(address + ": already handled in this run, left alone", kRunTimeout));

  const auto installer = terminal.find_process(installer_path());
  ASSERT_TRUE(installer.has_value());
  ::kill(*installer, SIGINT);
  EXPECT_EQ(terminal.wait_for_exit(kRunTimeout), 0);
  const std::string screen = terminal.screen();
  EXPECT_NE(screen.find(address + ": connected\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find(address + ": disconnected"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Summary: 0 installed, 0 updated, 1 left alone, 0 failed, 0 refused, "
                        "0 stopped"),
            std::string::npos)
      << screen;
  EXPECT_FALSE(site.listed(address));
  EXPECT_EQ(site.records().size(), 1u);
}

// A bad line in the address file ends the run with its position before anything is touched.
TEST_F(NetworkAndUpdate, AddressFileWithABadLineEndsTheRunBeforeAnythingIsTouched) {
  Site site;
  const std::string address = site.listen(display("VLMNET", "2.1.0", kOurOwner));
  const fs::path file = site.root() / "displays.txt";
  std::ofstream(file) << "# lobby\n" << address << "\n10.0.0.9:0\n";
  const auto run = site.run({"--update", "--all", "--connect-file", file.string()});
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_TRUE(
      run.err.starts_with("velmora-installer: --connect-file " + file.string() + ": line 3: "))
      << run.err;
  EXPECT_FALSE(site.listed(address));
  EXPECT_TRUE(site.model(address).snapshot().commands.empty());
  EXPECT_FALSE(fs::exists(site.record_path()));
}

}  // namespace
}  // namespace e2e

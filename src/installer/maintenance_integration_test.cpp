// Maintenance runs end to end below the program: simulated displays (behind the simulator's own
// front end, and once behind Debian's real ADB server reached with host:connect), the test
// package server over HTTPS, the installer object's check and update as a run would call them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "adb/device_ready.h"
#include "adb/network_connect.h"
#include "devicesim/host_server.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"
#include "installer/epaper_installer.h"
#include "installer/maintenance.h"
#include "installer/package_versions.h"
#include "installer/recorded_tasks.h"
#include "installer/server_packages.h"
#include "package_server.h"

namespace velmora::installer {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOwner = R"("device_owner": "io.velmora.epaper/.DeviceOwnerReceiver")";
constexpr const char* kWebview121 =
    R"({"name": "com.google.android.webview", "version_name": "121.0.6167.178",
        "version_code": 616717800, "factory_version_name": "83.0.4103.120"})";

// A display with the WebView and the app at the given versions (the app left out when empty)
// and `owner` as its owner line (empty: none).
std::string display(const std::string& app_version, const std::string& owner) {
  std::string packages = kWebview121;
  if (!app_version.empty()) {
    packages += R"(, {"name": "io.velmora.epaper", "version_name": ")" + app_version +
                R"(", "version_code": 20100,
        "activities": ["io.velmora.epaper.MainActivity"],
        "receivers": ["io.velmora.epaper.DeviceOwnerReceiver"]})";
  }
  return R"({"serial": "VLM4330A0009", "packages": [)" + packages + "]" +
         (owner.empty() ? "" : ", " + owner) + "}";
}

std::unique_ptr<devicesim::Simulator> simulator(const std::string& json) {
  auto sim = devicesim::Simulator::from_json(json);
  if (!sim) throw std::runtime_error(sim.error());
  return std::move(*sim);
}

device::DeviceInfo info(const std::string& serial) {
  return {serial, "rockchip", "BDL4330QL/00", "11"};
}

bool any_starting(const std::vector<std::string>& texts, std::string_view prefix) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.starts_with(prefix); });
}

// The first word of every command the display's shell ran.
std::vector<std::string> tools_run(devicesim::Simulator& sim) {
  std::vector<std::string> tools;
  for (const auto& argv : sim.device().snapshot().commands) {
    tools.push_back(argv.empty() ? "" : argv.front() + (argv.size() > 1 ? " " + argv[1] : ""));
  }
  return tools;
}

struct Outcome {
  std::vector<std::string> texts;  // "TEXT: done|skipped|failed"
  record::InstallRecord record;
  const TaskReport* failure = nullptr;
  SequenceReport report;
};

// What a run's pipeline does for --update on a checked display: versions around the run, the
// maintenance sequence, the record.
Outcome update(const adb::DeviceHandle& device) {
  EpaperInstaller installer(device, info(device.serial));
  ServerPackages packages(velmora::packages::SignerPinning::none());
  installer.set_package_source(packages);
  Outcome outcome;
  outcome.record.update = true;
  const auto before = read_package_versions(device, installer.app_package());
  auto report = installer.update();
  EXPECT_TRUE(report) << report.error().diagnostic();
  const auto after = read_package_versions(device, installer.app_package());
  outcome.report = std::move(*report);
  outcome.record.app = {before.app, after.app};
  outcome.record.webview = {before.webview, after.webview};
  outcome.record.tasks = recorded_tasks(outcome.report);
  for (const auto& task : outcome.record.tasks) {
    outcome.texts.push_back(task.text + ": " + task.outcome);
  }
  outcome.failure = outcome.report.failure();
  return outcome;
}

class MaintenanceRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("velmora-maintenance-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
    fs::copy(VELMORA_PACKAGE_TREE, root_ / "packages", fs::copy_options::recursive);
    packages_ = new pkgserver::PackageServer({root_ / "packages", root_ / "certs", 0});
    ::setenv("VELMORA_PACKAGE_SERVER", packages_->base_url().c_str(), 1);
    ::setenv("VELMORA_EXTRA_CA_FILE", packages_->ca_file().c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete packages_;
    packages_ = nullptr;
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static fs::path root_;
  static pkgserver::PackageServer* packages_;
};

fs::path MaintenanceRun::root_;
pkgserver::PackageServer* MaintenanceRun::packages_ = nullptr;

TEST_F(MaintenanceRun, ACurrentDisplayGetsNothingPushedInstalledOrSet) {
  auto sim = simulator(display("2.2.0", kOwner));
  devicesim::HostServer server(*sim);
  const adb::DeviceHandle device{"VLM4330A0009", {"127.0.0.1", server.port()}};

  const auto gap = check_provisioned(device, "io.velmora.epaper", false);
  ASSERT_TRUE(gap) << gap.error().diagnostic();
  EXPECT_EQ(*gap, std::nullopt);
  const Outcome run = update(device);
  EXPECT_EQ(run.failure, nullptr);
  const std::vector<std::string> expected = {
      "Stopping Papyrix: done",      "Checking webview version: done",
      "Updating trichrome: skipped", "Setting default webview: skipped",
      "Checking app version: done",  "Updating app: skipped",
      "Granting permissions: done",  "Checking device owner: done",
      "Starting Epaper app: done"};
  EXPECT_EQ(run.texts, expected);
  EXPECT_EQ(change_summary(run.record), "app up to date, webview up to date");

  // Nothing pushed, nothing installed, no setting, file or owner touched.
  const auto requests = sim->requests();
  EXPECT_FALSE(any_starting(requests, "sync:")) << testing::PrintToString(requests);
  EXPECT_FALSE(any_starting(requests, "exec:")) << testing::PrintToString(requests);
  const auto tools = tools_run(*sim);
  for (const char* never : {"settings", "setprop", "pm install", "pm uninstall", "mkdir", "chmod",
                            "dpm", "input", "date"}) {
    EXPECT_FALSE(any_starting(tools, never)) << never << " in " << testing::PrintToString(tools);
  }
  EXPECT_EQ(sim->device().snapshot().started_activities,
            std::vector<std::string>{"io.velmora.epaper/io.velmora.epaper.MainActivity"});
}

TEST_F(MaintenanceRun, AnOutdatedAppIsTheOnlyThingInstalled) {
  auto sim = simulator(display("2.1.0", kOwner));
  devicesim::HostServer server(*sim);
  const adb::DeviceHandle device{"VLM4330A0009", {"127.0.0.1", server.port()}};

  const Outcome run = update(device);
  ASSERT_EQ(run.failure, nullptr) << run.failure->error->diagnostic();
  EXPECT_EQ(change_summary(run.record), "app 2.1.0 \xE2\x86\x92 2.2.0, webview up to date");
  const auto requests = sim->requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const std::string& r) { return r.starts_with("exec:"); }),
            1)
      << testing::PrintToString(requests);
  EXPECT_FALSE(any_starting(requests, "sync:")) << testing::PrintToString(requests);
  EXPECT_EQ(sim->device().package("io.velmora.epaper")->version_name, "2.2.0");
  EXPECT_FALSE(any_starting(tools_run(*sim), "settings"));
}

TEST_F(MaintenanceRun, DisplaysNeverProvisionedAreLeftAlone) {
  struct Case {
    std::string json;
    std::string reason;
  };
  const Case cases[] = {
      {display("", ""), "not provisioned yet (the app is not installed), run without --update"},
      {display("", kOwner), "not provisioned yet (the app is not installed), run without --update"},
      {display("2.2.0", ""), "not provisioned yet (no device owner is set), run without --update"},
  };
  for (const Case& c : cases) {
    auto sim = simulator(c.json);
    devicesim::HostServer server(*sim);
    EpaperInstaller installer({"VLM4330A0009", {"127.0.0.1", server.port()}}, info("VLM4330A0009"));
    const auto gap = installer.check_provisioned();
    ASSERT_TRUE(gap) << gap.error().diagnostic();
    EXPECT_EQ(*gap, c.reason) << c.json;
    // Asking changed nothing: no command but the two queries' reads.
    for (const auto& tool : tools_run(*sim)) {
      EXPECT_TRUE(tool.starts_with("pm list") || tool.starts_with("dumpsys") ||
                  tool.starts_with("cmd package"))
          << tool;
    }
  }
}

TEST_F(MaintenanceRun, AnotherDeviceOwnerFailsTheRunAndStaysOwner) {
  auto sim = simulator(display("2.2.0", R"("device_owner": "com.other.kiosk/.Admin")"));
  devicesim::HostServer server(*sim);
  const adb::DeviceHandle device{"VLM4330A0009", {"127.0.0.1", server.port()}};

  const auto gap = check_provisioned(device, "io.velmora.epaper", false);
  ASSERT_TRUE(gap) << gap.error().diagnostic();
  EXPECT_EQ(*gap, std::nullopt);
  const Outcome run = update(device);
  ASSERT_NE(run.failure, nullptr);
  EXPECT_EQ(run.failure->text, "Checking device owner");
  EXPECT_EQ(run.failure->error->message(),
            "The device owner is com.other.kiosk/com.other.kiosk.Admin, not the app; a "
            "maintenance run never replaces it");
  EXPECT_EQ(run.texts.back(), "Checking device owner: failed");
  // No takeover: no device policy command, the owner as it was, the app not started.
  EXPECT_FALSE(any_starting(tools_run(*sim), "dpm"));
  EXPECT_EQ(sim->device().device_owner()->package, "com.other.kiosk");
  EXPECT_TRUE(sim->device().snapshot().started_activities.empty());
}

TEST_F(MaintenanceRun, ANetworkDisplayConnectedThroughTheRealServer) {
  if (!fs::exists(devicesim::kDebianAdb)) GTEST_SKIP() << "Debian's adb is not installed";
  auto sim = simulator(display("2.1.0", kOwner));
  devicesim::RealAdbServer adb_server;
  ASSERT_TRUE(adb_server.ok()) << adb_server.error();
  devicesim::DeviceTransportServer transport(*sim);
  ASSERT_NE(transport.port(), 0) << transport.error();
  const adb::ServerAddress server{"127.0.0.1", adb_server.port()};
  const std::string address = "127.0.0.1:" + std::to_string(transport.port());

  const auto connected = adb::connect_network_display(server, address);
  ASSERT_TRUE(connected) << connected.error().diagnostic();
  ASSERT_EQ(connected->outcome, adb::ConnectOutcome::Connected) << connected->text;
  ASSERT_TRUE(adb::wait_until_ready(server, connected->serial, std::chrono::seconds(20)));

  const adb::DeviceHandle device{connected->serial, server};
  EpaperInstaller installer(device, info(device.serial));
  const auto gap = installer.check_provisioned();
  ASSERT_TRUE(gap && !*gap);
  Outcome run = update(device);
  ASSERT_EQ(run.failure, nullptr) << run.failure->error->diagnostic();
  run.record.address = address;
  EXPECT_EQ(change_summary(run.record), "app 2.1.0 \xE2\x86\x92 2.2.0, webview up to date");
  EXPECT_EQ(sim->device().package("io.velmora.epaper")->version_name, "2.2.0");

  // This run connected it, so this run lets it go.
  const auto dropped = adb::disconnect_network_display(server, address);
  ASSERT_TRUE(dropped) << dropped.error().diagnostic();
  EXPECT_TRUE(adb_server.wait_for_state(connected->serial, "absent"));
}

}  // namespace
}  // namespace velmora::installer

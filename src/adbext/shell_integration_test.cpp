// Every device operation through real TCP against the simulated display, run through both of
// its front ends: directly against its ADB server front end, and through Debian's real ADB
// server with the display attached as a device. The fault tests inject faults into the host
// protocol, so they run against the first front end only; a display pulled out is a fault of
// the device transport, so those tests run behind the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>

#include "adb/server_handle.h"
#include "adbext/shell.h"
#include "devicesim/host_server.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"

namespace adbexttest {
namespace {

using namespace velmora;
using devicesim::DeviceSpec;
using devicesim::PackageSpec;

enum class FrontEnd { Host, RealServer };

// One simulator with a front end, and the handle of its first device.
class Display {
 public:
  explicit Display(FrontEnd front_end, const devicesim::Scenario& scenario = {}) : sim_(scenario) {
    if (front_end == FrontEnd::Host) {
      host_ = std::make_unique<devicesim::HostServer>(sim_);
      return;
    }
    real_ = std::make_unique<devicesim::RealAdbDisplay>(sim_);
    if (!real_->ok()) throw std::runtime_error("real ADB server: " + real_->error());
  }

  adb::ServerAddress address() const {
    return {"127.0.0.1", host_ ? host_->port() : real_->server().port()};
  }
  adb::DeviceHandle device() const {
    if (real_) return {real_->serial(), address()};
    return {sim_.devices().empty() ? "" : sim_.devices().front()->serial(), address()};
  }
  devicesim::DeviceTransportServer& transport() { return real_->transport(); }
  devicesim::Simulator& sim() { return sim_; }
  devicesim::DeviceModel& model() { return sim_.device(0); }

 private:
  devicesim::Simulator sim_;
  std::unique_ptr<devicesim::HostServer> host_;
  std::unique_ptr<devicesim::RealAdbDisplay> real_;
};

class Operations : public ::testing::TestWithParam<FrontEnd> {
 protected:
  void SetUp() override {
    if (GetParam() == FrontEnd::RealServer && !std::filesystem::exists(devicesim::kDebianAdb))
      GTEST_SKIP() << "Debian's adb is not installed";
  }
};

INSTANTIATE_TEST_SUITE_P(, Operations, ::testing::Values(FrontEnd::Host, FrontEnd::RealServer),
                         [](const ::testing::TestParamInfo<FrontEnd>& info) {
                           return info.param == FrontEnd::Host ? "HostFrontEnd" : "RealAdbServer";
                         });

devicesim::Scenario with_device(DeviceSpec spec) {
  devicesim::Scenario scenario;
  scenario.devices = {std::move(spec)};
  return scenario;
}

devicesim::Scenario with_faults(devicesim::Faults faults) {
  devicesim::Scenario scenario;
  scenario.faults = std::move(faults);
  return scenario;
}

PackageSpec package(std::string name, std::string version = "1.0") {
  PackageSpec p;
  p.name = std::move(name);
  p.version_name = std::move(version);
  p.version_code = 1;
  return p;
}

TEST_P(Operations, RunCommandTrimsAndQuietCommandsAct) {
  DeviceSpec spec;
  spec.brand = "Philips";
  spec.packages = {package("io.velmora.epaper")};
  Display display(GetParam(), with_device(spec));
  const auto device = display.device();

  EXPECT_EQ(adbext::run_command(device, "getprop ro.product.brand"), "Philips");
  EXPECT_EQ(adbext::run_command(device, "getprop no.such.property"), "");
  // Standard error lands in the same text, in order.
  const auto missing = adbext::run_command(device, "velmora-no-tool");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, "/system/bin/sh: velmora-no-tool: inaccessible or not found");

  ASSERT_TRUE(adbext::run_command_quiet(device, "mkdir -p /sdcard/velmora/logs"));
  ASSERT_TRUE(display.model().file("/sdcard/velmora/logs"));
  ASSERT_TRUE(adbext::settings_put(device, "global", "auto_time", "0"));
  EXPECT_EQ(display.model().setting("global", "auto_time"), "0");
  ASSERT_TRUE(adbext::set_prop(device, "persist.sys.timezone", "Europe/Berlin"));
  EXPECT_EQ(display.model().property("persist.sys.timezone"), "Europe/Berlin");
  ASSERT_TRUE(adbext::force_stop(device, "com.example.papyrix"));
  ASSERT_TRUE(adbext::start_activity(device, "io.velmora.epaper/io.velmora.epaper.MainActivity"));
  ASSERT_TRUE(adbext::send_key_event(device, 66));
  const auto state = display.model().snapshot();
  EXPECT_EQ(state.stopped_packages, std::vector<std::string>{"com.example.papyrix"});
  EXPECT_EQ(state.started_activities,
            std::vector<std::string>{"io.velmora.epaper/io.velmora.epaper.MainActivity"});
  ASSERT_EQ(state.input.size(), 1u);
  EXPECT_EQ(state.input[0].code, 66);
}

// A read the device's shell reports as failed carries the shell's text as an error, never as a
// property's value (the legacy shell has no exit status, so its text would be the value).
TEST_P(Operations, FailedPropertyReadIsAnErrorNotAValue) {
  DeviceSpec spec;
  spec.model = "BDL\x1b]0;owned\x07";
  Display display(GetParam(), with_device(spec));
  const auto device = display.device();
  EXPECT_EQ(adbext::read_property(device, "ro.product.model"), "BDL\x1b]0;owned\x07");
  const auto failed = adbext::read_property(device, "ro.serialno; velmora-no-tool");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::AdbClient);
  EXPECT_EQ(failed.error().message(),
            "\"getprop ro.serialno; velmora-no-tool\" failed on the device (exit status 127): "
            "VLM4330A0001\n/system/bin/sh: velmora-no-tool: inaccessible or not found");
}

TEST_P(Operations, LegacyShellWhenTheDeviceLacksShellV2) {
  DeviceSpec spec;
  spec.features = "stat_v2";
  Display display(GetParam(), with_device(spec));
  EXPECT_EQ(adbext::run_command(display.device(), "getprop ro.product.model"), "BDL4330QL/00");
  EXPECT_EQ(display.sim().requests().back(), "shell:getprop ro.product.model");
}

TEST_P(Operations, InputTextArrivesAsExactlyThatText) {
  Display display(GetParam());
  const std::string texts[] = {"My Hotspot 5G",
                               "it's \"quoted\"",
                               "a;reboot",
                               "$HOME $(id) `id`",
                               "back\\slash && echo x | cat",
                               "''"};
  for (const std::string& text : texts) {
    ASSERT_TRUE(adbext::input_text(display.device(), text)) << text;
  }
  const auto state = display.model().snapshot();
  ASSERT_EQ(state.input.size(), std::size(texts));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(state.input[i].kind, devicesim::InputEvent::Kind::Text);
    EXPECT_EQ(state.input[i].text, texts[i]);
  }
  // Nothing but the typing ran on the device.
  ASSERT_EQ(state.commands.size(), std::size(texts));
  for (const auto& argv : state.commands) EXPECT_EQ(argv.front(), "input");
}

TEST_P(Operations, ListedInstalledAndStreamed) {
  DeviceSpec spec;
  spec.packages = {package("com.android.webview.dev")};
  Display display(GetParam(), with_device(spec));
  const auto device = display.device();

  EXPECT_EQ(adbext::is_package_installed(device, "com.android.webview"), false);
  EXPECT_EQ(adbext::is_package_installed(device, "com.android.webview.dev"), true);

  // A package pushed into /data/local/tmp and installed from there.
  const std::string descriptor =
      R"({"package":"com.google.android.webview","version_name":"121.0.1","version_code":5})";
  platform::MemorySource source(descriptor);
  ASSERT_TRUE(adbext::push_file(device, source, "/data/local/tmp/webview-121.apk"));
  ASSERT_TRUE(adbext::install_package(device, "/data/local/tmp/webview-121.apk"));
  EXPECT_EQ(display.model().package("com.google.android.webview")->version_name, "121.0.1");

  const auto missing = adbext::install_package(device, "/data/local/tmp/absent.apk");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::PmError);
  EXPECT_NE(missing.error().diagnostic().find(R"("install_package", "/data/local/tmp/absent.apk")"),
            std::string::npos)
      << missing.error().diagnostic();

  // The streamed install of a host file.
  const auto apk = std::filesystem::temp_directory_path() / "velmora-adbext-app.apk";
  std::ofstream(apk, std::ios::binary)
      << R"({"package":"io.velmora.epaper","version_name":"2.1.0","version_code":21})";
  std::uint64_t sent = 0;
  const auto installed = adbext::install_app(device, apk, [&sent](std::uint64_t n) { sent += n; });
  const auto size = std::filesystem::file_size(apk);
  std::filesystem::remove(apk);
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(sent, size);
  EXPECT_EQ(display.model().package("io.velmora.epaper")->version_name, "2.1.0");
}

TEST_P(Operations, RefusedStreamedInstallCarriesTheReply) {
  devicesim::Faults faults;
  faults.install_reply = "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n";
  Display display(GetParam(), with_faults(faults));
  const auto apk = std::filesystem::temp_directory_path() / "velmora-adbext-refused.apk";
  std::ofstream(apk, std::ios::binary) << R"({"package":"io.velmora.epaper"})";
  const auto installed = adbext::install_app(display.device(), apk);
  std::filesystem::remove(apk);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind(), ErrorKind::AdbClient);
  EXPECT_EQ(installed.error().message(),
            "ADB request failed - Failure [INSTALL_FAILED_VERSION_DOWNGRADE]");
}

TEST_P(Operations, BytesArriveUnchanged) {
  Display display(GetParam());
  std::string bytes(1'500'000, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  platform::MemorySource source(bytes);
  std::uint64_t sent = 0;
  const auto pushed = adbext::push_file(display.device(), source, "/data/local/tmp/boot.jpg",
                                        [&sent](std::uint64_t n) { sent += n; });
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_EQ(sent, bytes.size());
  const auto file = display.model().file("/data/local/tmp/boot.jpg");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->bytes == bytes);
}

TEST_P(Operations, ReadSetAndRemove) {
  DeviceSpec spec;
  PackageSpec app = package("io.velmora.epaper");
  app.test_only = true;
  spec.packages = {app};
  Display display(GetParam(), with_device(spec));
  const auto device = display.device();

  EXPECT_EQ(adbext::get_device_owner(device), std::nullopt);
  ASSERT_TRUE(adbext::set_device_owner(device, "io.velmora.epaper", ".AdminReceiver"));
  const auto owner = adbext::get_device_owner(device);
  ASSERT_TRUE(owner && *owner);
  EXPECT_EQ(**owner,
            (adbext::DeviceOwnerComponent{"io.velmora.epaper", "io.velmora.epaper.AdminReceiver"}));

  const auto again = adbext::set_device_owner(device, "io.velmora.epaper", ".AdminReceiver");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().diagnostic(), "DeviceOwner(AlreadyOwned)");

  ASSERT_TRUE(adbext::remove_active_admin(device, "io.velmora.epaper", ".AdminReceiver"));
  const auto absent = adbext::remove_active_admin(device, "io.velmora.epaper", ".AdminReceiver");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind(), ErrorKind::DeviceOwner);
  EXPECT_NE(absent.error().message().find("Attempt to remove non-test admin"), std::string::npos)
      << absent.error().message();
}

TEST_P(Operations, AccountsRefuseWithTheToolsText) {
  for (const char* android : {"11", "12"}) {
    DeviceSpec spec;
    spec.android = android;
    spec.accounts = 1;
    spec.packages = {package("io.velmora.epaper")};
    Display display(GetParam(), with_device(spec));
    const auto set = adbext::set_device_owner(display.device(), "io.velmora.epaper", ".R");
    ASSERT_FALSE(set) << android;
    EXPECT_EQ(set.error().kind(), ErrorKind::DeviceOwner) << android;
    EXPECT_NE(set.error().message().find("already some accounts on the device"), std::string::npos)
        << android << ": " << set.error().message();
  }
}

TEST_P(Operations, GrantedInOrderUntilTheFirstRefusal) {
  DeviceSpec spec;
  spec.packages = {package("io.velmora.epaper")};
  spec.unknown_permissions = {"android.permission.NEARBY_WIFI_DEVICES"};
  Display display(GetParam(), with_device(spec));
  const auto device = display.device();

  EXPECT_TRUE(adbext::grant_permissions(device, "io.velmora.epaper", {}));
  EXPECT_TRUE(display.sim().requests().empty());

  const std::vector<std::string> permissions = {"android.permission.CAMERA",
                                                "android.permission.NEARBY_WIFI_DEVICES",
                                                "android.permission.RECORD_AUDIO"};
  const auto granted = adbext::grant_permissions(device, "io.velmora.epaper", permissions);
  ASSERT_FALSE(granted);
  EXPECT_EQ(granted.error().message(),
            "Unknown permission: android.permission.NEARBY_WIFI_DEVICES");
  const auto app = display.model().package("io.velmora.epaper");
  EXPECT_TRUE(app->granted_permissions.count("android.permission.CAMERA"));
  EXPECT_FALSE(app->granted_permissions.count("android.permission.RECORD_AUDIO"));

  const auto fixed = adbext::grant_permissions(
      device, "io.velmora.epaper", std::vector<std::string>{"android.permission.INTERNET"});
  ASSERT_FALSE(fixed);
  EXPECT_EQ(fixed.error().message(),
            "Permission android.permission.INTERNET is not a changeable permission type");
}

TEST_P(Operations, LeadingNumberOfTheRelease) {
  for (const auto& [release, major] :
       std::vector<std::pair<std::string, std::uint32_t>>{{"11", 11}, {"12", 12}, {"8.1.0", 8}}) {
    DeviceSpec spec;
    spec.android = release;
    Display display(GetParam(), with_device(spec));
    EXPECT_EQ(adbext::get_android_version(display.device()), major) << release;
  }
  DeviceSpec odd;
  odd.android = "Tiramisu";
  Display display(GetParam(), with_device(odd));
  const auto version = adbext::get_android_version(display.device());
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().kind(), ErrorKind::AdbClient);
  EXPECT_NE(version.error().message().find("\"Tiramisu\""), std::string::npos);
}

// Every fault ends the operation with an AdbClient error and a clear message, without hanging.
TEST(Faults, ShellAndSyncFaultsAreAdbClientErrors) {
  struct Case {
    const char* name;
    devicesim::Faults faults;
    std::string message;
  };
  const std::string sync_text = "couldn't create file: Permission denied";
  Case cases[] = {
      {"FAIL on the shell request", {}, "ADB request failed - closed"},
      {"dropped inside the status",
       {},
       "the ADB server closed the connection while sending its reply (3 of 4 bytes received)"},
      {"dropped inside the shell stream", {}, "the shell stream ended inside a packet"},
      {"bad channel id", {}, "Invalid channel 7"},
      {"sync FAIL", {}, "ADB request failed - " + sync_text},
  };
  cases[0].faults.fail = {{"shell,v2", "closed", 0}};
  cases[1].faults.drop = {{"shell,v2", 3, 0}};
  cases[2].faults.drop = {{"shell,v2", 4 + 5 + 2, 0}};
  cases[3].faults.bad_shell_channel = true;
  cases[4].faults.sync_fail = sync_text;

  for (const Case& c : cases) {
    Display display(FrontEnd::Host, with_faults(c.faults));
    Result<void> result;
    if (c.faults.sync_fail) {
      platform::MemorySource source("bytes");
      result = adbext::push_file(display.device(), source, "/data/local/tmp/x");
    } else {
      result = adbext::run_command_quiet(display.device(), "getprop ro.product.model");
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), ErrorKind::AdbClient) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
}

// A transfer or install whose connection drops right after the server accepted it ends with
// an AdbClient error (a reset or an early end, whichever the socket sees first), never a hang.
TEST(Faults, DroppedTransfersEndWithAnError) {
  const auto apk = std::filesystem::temp_directory_path() / "velmora-adbext-dropped.apk";
  std::ofstream(apk, std::ios::binary) << std::string(3'000'000, 'a');
  for (const char* request : {"sync:", "exec:cmd package"}) {
    devicesim::Faults faults;
    faults.drop = {{request, 4, 0}};
    Display display(FrontEnd::Host, with_faults(faults));
    std::string big(3'000'000, 'b');
    platform::MemorySource source(big);
    const Result<void> result = std::string_view(request) == "sync:"
                                    ? adbext::push_file(display.device(), source, "/sdcard/big")
                                    : adbext::install_app(display.device(), apk);
    ASSERT_FALSE(result) << request;
    EXPECT_EQ(result.error().kind(), ErrorKind::AdbClient) << request;
    EXPECT_FALSE(result.error().message().empty()) << request;
  }
  std::filesystem::remove(apk);
}

TEST(Faults, BrokenFeaturesAnswerMeansLegacyShell) {
  devicesim::Faults faults;
  faults.drop = {{"host:features", 6, 0}};
  Display display(FrontEnd::Host, with_faults(faults));
  EXPECT_EQ(adbext::run_command(display.device(), "getprop ro.product.model"), "BDL4330QL/00");
  EXPECT_EQ(display.sim().requests().back(), "shell:getprop ro.product.model");
}

TEST(Faults, UnauthorizedDeviceIsSelectedThenRefused) {
  DeviceSpec spec;
  spec.state = "unauthorized";
  Display display(FrontEnd::Host, with_device(spec));
  adb::ServerHandle handle(display.address(), "/nonexistent/adb");
  const auto device = handle.select_single_device();
  ASSERT_TRUE(device) << device.error().message();
  const auto read = adbext::run_command(*device, "getprop ro.serialno");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::AdbClient);
  EXPECT_TRUE(read.error().message().starts_with("ADB request failed - device unauthorized.\n"))
      << read.error().message();
}

TEST(Faults, DeviceSelectionCountsDevices) {
  devicesim::Scenario none;
  none.devices.clear();
  devicesim::Scenario two;
  two.devices = {DeviceSpec{}, DeviceSpec{}};
  two.devices[1].serial = "VLM4330A0002";
  devicesim::Scenario dropped;
  dropped.faults.drop = {{"host:devices", 6, 0}};

  const std::pair<const devicesim::Scenario*, std::string> cases[] = {
      {&none, "Device not found: no device connected"},
      {&two, "Device not found: too many devices connected"},
      {&dropped,
       "the ADB server closed the connection while sending a length (2 of 4 bytes received)"},
  };
  for (const auto& [scenario, message] : cases) {
    Display display(FrontEnd::Host, *scenario);
    adb::ServerHandle handle(display.address(), "/nonexistent/adb");
    const auto device = handle.select_single_device();
    ASSERT_FALSE(device) << message;
    EXPECT_EQ(device.error().message(), message);
  }
}

bool has_debian_adb() {
  return std::filesystem::exists(devicesim::kDebianAdb);
}

// The display pulled out during a command: Debian's server ends the stream without the exit
// packet, which must fail the command, never pass for its success.
TEST(DisplayLost, DuringACommandFailsIt) {
  if (!has_debian_adb()) GTEST_SKIP() << "Debian's adb is not installed";
  const std::string lost =
      "the connection to the device was lost before the command finished (the shell stream "
      "ended without its exit status)";
  struct Case {
    const char* name;
    devicesim::UnplugRule rule;
    std::function<Result<void>(const adb::DeviceHandle&)> run;
  };
  const Case cases[] = {
      {"as the command starts",
       {"am force-stop", 0, 1},
       [](const adb::DeviceHandle& d) { return adbext::force_stop(d, "com.example.papyrix"); }},
      // The output arrived (one packet: header and "package:io.velmora.epaper\n"), the exit
      // status did not.
      {"before its exit status",
       {"pm list packages", 5 + 26, 1},
       [](const adb::DeviceHandle& d) -> Result<void> {
         const auto listed = adbext::is_package_installed(d, "io.velmora.epaper");
         if (!listed) return fail(listed.error());
         return {};
       }},
  };
  for (const Case& c : cases) {
    devicesim::DeviceSpec spec;
    spec.packages = {package("io.velmora.epaper")};
    devicesim::Scenario scenario = with_device(spec);
    scenario.faults.unplug = {c.rule};
    Display display(FrontEnd::RealServer, scenario);
    const auto result = c.run(display.device());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), ErrorKind::AdbClient) << c.name;
    EXPECT_EQ(result.error().message(), lost) << c.name;
  }
}

// Yields `size` bytes and pulls the display out once `unplug_at` of them have been read.
class UnpluggingSource final : public platform::ByteSource {
 public:
  UnpluggingSource(devicesim::DeviceTransportServer& transport, std::uint64_t unplug_at,
                   std::uint64_t size)
      : transport_(transport), unplug_at_(unplug_at), left_(size) {}

  platform::IoResult<std::size_t> read(char* buffer, std::size_t size) override {
    if (sent_ >= unplug_at_ && !unplugged_) {
      transport_.drop_connections();
      unplugged_ = true;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    std::fill_n(buffer, n, 'u');
    left_ -= n;
    sent_ += n;
    return n;
  }

 private:
  devicesim::DeviceTransportServer& transport_;
  const std::uint64_t unplug_at_;
  std::uint64_t left_;
  std::uint64_t sent_ = 0;
  bool unplugged_ = false;
};

// Unplugged during a push, the display is gone at once: the server closes the stream and the
// push fails with that, not after the silence limit (set to a minute here, so that a push
// that waited on instead fails with the limit's message rather than hanging the test).
TEST(DisplayLost, DuringAPushFailsIt) {
  if (!has_debian_adb()) GTEST_SKIP() << "Debian's adb is not installed";
  Display display(FrontEnd::RealServer);
  adb::DeviceHandle device = display.device();
  device.server.limits.device = std::chrono::minutes(1);
  UnpluggingSource source(display.transport(), 2 << 20, std::uint64_t{1} << 30);
  const auto pushed = adbext::push_file(device, source, "/data/local/tmp/webview-121.apk");
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().kind(), ErrorKind::AdbClient);
  EXPECT_FALSE(pushed.error().message().starts_with("the device stopped answering"))
      << pushed.error().message();
  EXPECT_FALSE(display.model().file("/data/local/tmp/webview-121.apk"));
}

}  // namespace
}  // namespace adbexttest

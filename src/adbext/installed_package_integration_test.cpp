// Installed package lookup through real TCP against the simulated display, directly against
// its ADB server front end and through Debian's real ADB server with the display attached.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "adbext/installed_package.h"
#include "devicesim/host_server.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"

namespace packagetest {
namespace {

using namespace velmora;

class InstalledPackage : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(, InstalledPackage, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "RealAdbServer" : "HostFrontEnd";
                         });

TEST_P(InstalledPackage, ReadFromTheDevicesDump) {
  const bool real_server = GetParam();
  if (real_server && !std::filesystem::exists(devicesim::kDebianAdb))
    GTEST_SKIP() << "Debian's adb is not installed";
  devicesim::DeviceSpec spec;
  devicesim::PackageSpec webview;
  webview.name = "com.google.android.webview";
  webview.version_name = "120.0.6099.230";
  webview.version_code = 609923033;
  webview.factory_version_name = "83.0.4103.120";  // dumped second, as an updated system package
  spec.packages = {webview};
  devicesim::Scenario scenario;
  scenario.devices = {spec};
  devicesim::Simulator sim(scenario);
  std::unique_ptr<devicesim::HostServer> host;
  std::unique_ptr<devicesim::RealAdbDisplay> real;
  adb::DeviceHandle device;
  if (real_server) {
    real = std::make_unique<devicesim::RealAdbDisplay>(sim);
    ASSERT_TRUE(real->ok()) << real->error();
    device = {real->serial(), {"127.0.0.1", real->server().port()}};
  } else {
    host = std::make_unique<devicesim::HostServer>(sim);
    device = {spec.serial, {"127.0.0.1", host->port()}};
  }

  const auto installed = adbext::get_installed_package(device, "com.google.android.webview");
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(*installed, (adbext::InstalledPackage{"120.0.6099.230", 120}));
  EXPECT_TRUE(sim.requests().back().ends_with(",raw:pm dump com.google.android.webview"))
      << sim.requests().back();

  const auto absent = adbext::get_installed_package(device, "io.velmora.epaper");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().diagnostic(), R"(PackageVersion("io.velmora.epaper"))");

  const adb::DeviceHandle gone{"NO-SUCH-SERIAL", device.server};
  const auto failed = adbext::get_installed_package(gone, "com.google.android.webview");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "ADB request failed - device 'NO-SUCH-SERIAL' not found");
}

}  // namespace
}  // namespace packagetest

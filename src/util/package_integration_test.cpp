// Installed package lookup through real TCP against the simulated display.
#include <gtest/gtest.h>

#include "devicesim/host_server.h"
#include "devicesim/simulator.h"
#include "util/package.h"

namespace packagetest {
namespace {

using namespace velmora;

TEST(InstalledPackage, ReadFromTheDevicesDump) {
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
  devicesim::HostServer server(sim);
  // The handle joins the simulated device's serial to the port the server reports, so the lookup
  // runs over a loopback connection.
  const adb::DeviceHandle device{spec.serial, {"127.0.0.1", server.port()}};

  const auto installed = util::get_installed_package(device, "com.google.android.webview");
  ASSERT_TRUE(installed) << installed.error().message();
  // The second member, 120, is the number before the first dot of the version name; 83 would mean
  // that the factory entry had been read instead.
  EXPECT_EQ(*installed, (util::InstalledPackage{"120.0.6099.230", 120}));
  EXPECT_TRUE(sim.requests().back().ends_with(",raw:pm dump com.google.android.webview"))
      << sim.requests().back();

  // A package the scenario does not list is an error that names the package, not an empty value.
  const auto absent = util::get_installed_package(device, "io.velmora.epaper");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().diagnostic(), R"(PackageVersion("io.velmora.epaper"))");

  // Same server, but a serial it does not know, so ADB's own failure must come through instead of
  // PackageVersion.
  const adb::DeviceHandle gone{"NO-SUCH-SERIAL", device.server};
  const auto failed = util::get_installed_package(gone, "com.google.android.webview");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "ADB request failed - device 'NO-SUCH-SERIAL' not found");
}

}  // namespace
}  // namespace packagetest

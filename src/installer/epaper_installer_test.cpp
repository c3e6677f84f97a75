// The installer object: beta values and the device-owner comparison, against the simulated
// display over real TCP.
#include "installer/epaper_installer.h"

#include <gtest/gtest.h>

#include "devicesim/host_server.h"
#include "devicesim/simulator.h"
#include "packages/webrequest.h"

namespace velmora::installer {
namespace {

struct Display {
  explicit Display(std::optional<std::string> owner)
      : sim(scenario(std::move(owner))), server(sim) {}

  static devicesim::Scenario scenario(std::optional<std::string> owner) {
    devicesim::DeviceSpec spec;
    spec.device_owner = std::move(owner);
    devicesim::Scenario s;
    s.devices = {spec};
    return s;
  }
  adb::DeviceHandle handle() const {
    return {sim.devices().front()->serial(), {"127.0.0.1", server.port()}};
  }

  devicesim::Simulator sim;
  devicesim::HostServer server;
};

device::DeviceInfo supported_info() {
  return {"S", "rockchip", "BDL4330", "11"};
}

TEST(EpaperInstaller, BetaSwitchChangesPackageAndFolderAndBackAgain) {
  EpaperInstaller installer({"S", {}}, supported_info());
  const std::string base = packages::package_server_base();
  EXPECT_EQ(installer.app_package(), "io.velmora.epaper");
  EXPECT_EQ(installer.app_folder(), base + "/epaper/android");
  installer.set_beta(true);
  EXPECT_EQ(installer.app_package(), "io.velmora.epaper.beta");
  EXPECT_EQ(installer.app_folder(), base + "/epaper/android/beta");
  installer.set_beta(false);
  EXPECT_EQ(installer.app_package(), "io.velmora.epaper");
  EXPECT_EQ(installer.app_folder(), base + "/epaper/android");
  EXPECT_FALSE(installer.beta());
}

TEST(EpaperInstaller, DeviceOwnerIsTheAppOnlyForItsExactPackage) {
  struct Case {
    std::optional<std::string> owner;
    bool plain, beta;
  };
  const Case cases[] = {
      {std::nullopt, false, false},
      {"io.velmora.epaper/.DeviceOwnerReceiver", true, false},
      {"io.velmora.epaper.beta/io.velmora.epaper.DeviceOwnerReceiver", false, true},
      {"io.velmora.epaper.dev/io.velmora.epaper.DeviceOwnerReceiver", false, false},
      {"com.other/.Admin", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner.value_or("no owner"));
    Display display(c.owner);
    EpaperInstaller installer(display.handle(), supported_info());
    auto plain = installer.is_app_device_owner();
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(*plain, c.plain);
    installer.set_beta(true);
    auto beta = installer.is_app_device_owner();
    ASSERT_TRUE(beta);
    EXPECT_EQ(*beta, c.beta);
  }
}

TEST(EpaperInstaller, TransportFailureOfTheOwnerQueryIsReturned) {
  EpaperInstaller installer({"S", {"127.0.0.1", 1}}, supported_info());
  auto owner = installer.is_app_device_owner();
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().kind(), ErrorKind::AdbClient);
}

TEST(CheckSupport, UnsupportedDeviceGivesInstallerNotFound) {
  auto refused = check_support({"S", {}}, {"S", "philips", "55BDL", "9"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "This device isn't supported for installation: philips 55BDL (v9)");
  auto accepted = check_support({"S", {}}, supported_info());
  ASSERT_TRUE(accepted);
  EXPECT_EQ((*accepted)->device_info().serial, "S");
}

}  // namespace
}  // namespace velmora::installer

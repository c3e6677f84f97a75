// What reaches a display is the package that was judged: a host file swapped between its
// judgement and its transfer fails the transfer, and the simulated display, reached through
// Debian's real ADB server, keeps nothing of it: no pushed file, no installed package.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "adb/device_ready.h"
#include "adb/network_connect.h"
#include "devicesim/host_server.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"
#include "installer/package_tasks.h"
#include "installer/server_packages.h"

namespace velmora::installer {
namespace {

namespace fs = std::filesystem;

// The app as the simulated display reads a package, and one of the same size that is not it.
constexpr std::string_view kJudged =
    R"({"package": "io.velmora.epaper", "version_name": "2.2.0", "version_code": 20200})";
constexpr std::string_view kSwapped =
    R"({"package": "io.velmora.epaper", "version_name": "6.6.6", "version_code": 66600})";

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(JudgedPackage, AFileSwappedAfterItsJudgementNeverReachesTheDisplay) {
  if (!fs::exists(devicesim::kDebianAdb)) GTEST_SKIP() << "Debian's adb is not installed";
  auto sim = devicesim::Simulator::from_json(R"({"serial": "VLM4330A0009"})");
  ASSERT_TRUE(sim) << sim.error();
  devicesim::RealAdbServer adb_server;
  ASSERT_TRUE(adb_server.ok()) << adb_server.error();
  devicesim::DeviceTransportServer transport(**sim);
  ASSERT_NE(transport.port(), 0) << transport.error();
  const adb::ServerAddress server{"127.0.0.1", adb_server.port()};
  const std::string address = "127.0.0.1:" + std::to_string(transport.port());
  const auto connected = adb::connect_network_display(server, address);
  ASSERT_TRUE(connected) << connected.error().diagnostic();
  ASSERT_EQ(connected->outcome, adb::ConnectOutcome::Connected) << connected->text;
  ASSERT_TRUE(adb::wait_until_ready(server, connected->serial, std::chrono::seconds(20)));
  const adb::DeviceHandle device{connected->serial, server};

  const fs::path folder =
      fs::temp_directory_path() / ("velmora-judged-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  enum class Swap { None, InPlaceSameSize, RenamedOverLonger };
  enum class Transfer { Push, Install };
  struct Case {
    const char* name;
    Swap swap;
    Transfer transfer;
  };
  const Case cases[] = {
      {"rewritten in place, pushed", Swap::InPlaceSameSize, Transfer::Push},
      {"renamed over, pushed", Swap::RenamedOverLonger, Transfer::Push},
      {"rewritten in place, installed", Swap::InPlaceSameSize, Transfer::Install},
      {"renamed over, installed", Swap::RenamedOverLonger, Transfer::Install},
      // The same steps without a swap reach the display, so the cases above show the check.
      {"not swapped, pushed", Swap::None, Transfer::Push},
      {"not swapped, installed", Swap::None, Transfer::Install},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path host = folder / ("velmora-epaper-" + std::to_string(++n) + ".apk");
    ServerPackages source(velmora::packages::SignerPinning::none());
    const auto judged = source.provide_file("https://packages.example/app.apk", host, [&] {
      write(host, kJudged);
      return Result<void>();
    });
    ASSERT_TRUE(judged) << judged.error().message();
    if (c.swap == Swap::InPlaceSameSize) write(host, kSwapped);
    if (c.swap == Swap::RenamedOverLonger) {
      write(folder / "newer.apk", std::string(kSwapped) + " ");
      fs::rename(folder / "newer.apk", host);
    }

    const std::string device_path = "/data/local/tmp/" + host.filename().string();
    if (c.transfer == Transfer::Push) {
      const auto pushed = push_package_file(device, *judged);
      const auto kept = (*sim)->device().file(device_path);
      if (c.swap == Swap::None) {
        ASSERT_TRUE(pushed) << pushed.error().message();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->bytes, kJudged);
        continue;
      }
      ASSERT_FALSE(pushed);
      EXPECT_NE(pushed.error().message().find("changed after its signers were judged"),
                std::string::npos)
          << pushed.error().message();
      EXPECT_FALSE(kept) << kept->bytes;
    } else {
      const auto installed = update_app(device, *judged);
      const auto package = (*sim)->device().package("io.velmora.epaper");
      if (c.swap == Swap::None) {
        ASSERT_TRUE(installed) << installed.error().message();
        ASSERT_TRUE(package);
        EXPECT_EQ(package->version_name, "2.2.0");
        continue;
      }
      ASSERT_FALSE(installed);
      EXPECT_NE(installed.error().message().find("changed after its signers were judged"),
                std::string::npos)
          << installed.error().message();
      EXPECT_FALSE(package && package->installed) << package->version_name;
    }
  }
  fs::remove_all(folder);
  const auto dropped = adb::disconnect_network_display(server, address);
  ASSERT_TRUE(dropped) << dropped.error().diagnostic();
}

}  // namespace
}  // namespace velmora::installer

// A station whose displays hang off two hubs, behind the simulated display's own ADB front end
// (which lists each display at its hub's port): each hub takes its own turns, so both carry
// packages at once, neither more than its slots, and the rows and record lines name each
// display's hub.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicesim/package_zip.h"
#include "installer_session.h"
#include "scratch_folder.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kRunTimeout = 180s;
const std::string kApp = "io.velmora.epaper";

struct Folder : ScratchFolder {
  Folder() : ScratchFolder("velmora-station-hubs") {}
};

// The packages, 256 KiB each, and the buses' rate: a package's bytes take about a second on a
// bus of its own, so the displays of a hub queue for its slots (a boot logo takes a quarter).
constexpr std::uint64_t kPackageBytes = 256 << 10;
constexpr std::uint64_t kBusBytesPerSecond = 256 << 10;
const char* const kPackages[] = {"android/webview/v121/trichrome.apk",
                                 "android/webview/v121/webview.apk",
                                 "epaper/android/v2.2.0/velmora-epaper.apk"};

// Three displays on each of two hubs, listed in turns.
std::string two_hubs() {
  json devices = json::array();
  for (int i = 0; i < 6; ++i) {
    const char* bus = i % 2 == 0 ? "station-hubs-a" : "station-hubs-b";
    devices.push_back({{"serial", "VLMH0" + std::to_string(i + 1)},
                       {"link", {{"bus", bus}, {"bytes_per_second", kBusBytesPerSecond}}}});
  }
  return json{{"devices", devices}}.dump();
}

TEST(StationHubs, EachHubTakesItsOwnTurnsAndBothCarryPackagesAtOnce) {
  Folder folder;
  const fs::path answers = folder.write(
      "answers.json", R"({"mode": "standard", "name": "wall-{serial}", "bootLogo": "minimal"})");
  const fs::path record = folder / "record.jsonl";
  InstallerSession session(
      {.scenario = two_hubs(),
       .args = {"--answers", answers.string(), "--record", record.string(), "--all"},
       .start_installer = false});
  std::uint64_t seed = 0;
  for (const char* package : kPackages) {
    const fs::path file = session.package_root() / package;
    const std::string descriptor = read_file(file);
    ASSERT_EQ(devicesim::write_package_zip(file, descriptor, kPackageBytes, ++seed), std::nullopt);
  }
  session.start();
  auto& terminal = session.terminal();
  EXPECT_EQ(terminal.wait_for_exit(kRunTimeout), 0);
  const std::string screen = terminal.screen();
  EXPECT_NE(screen.find("Summary: 6 installed, 0 updated, 0 left alone, 0 failed, 0 refused, "
                        "0 stopped"),
            std::string::npos)
      << screen;
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(session.simulator().device(i).package(kApp).has_value()) << i;
  }

  // Two slots per hub: both hubs at once, never more than two on one, and so more than the two
  // a station once had in all.
  const devicesim::TransferPeaks peaks = session.simulator().transfer_peaks();
  EXPECT_EQ(peaks.links, 2u);
  EXPECT_EQ(peaks.per_link, 2u);
  EXPECT_GE(peaks.transfers, 3u);

  // The first hub took the first root port, the second the next one.
  const std::map<std::string, std::string> hubs = {{"VLMH01", "1-1"}, {"VLMH02", "1-2"},
                                                   {"VLMH03", "1-1"}, {"VLMH04", "1-2"},
                                                   {"VLMH05", "1-1"}, {"VLMH06", "1-2"}};
  const auto lines = terminal.lines();
  for (const auto& [serial, hub] : hubs) {
    bool row_found = false;
    for (const std::string& line : lines) {
      if (!line.starts_with(serial + " usb:" + hub + ".")) continue;
      row_found = true;
      EXPECT_NE(line.find("  BDL4330QL/00  hub " + hub), std::string::npos) << line;
      EXPECT_TRUE(line.ends_with("  done")) << line;
    }
    EXPECT_TRUE(row_found) << serial << "\n" << screen;
  }
  const auto records = record_lines(record);
  ASSERT_EQ(records.size(), 6u);
  for (const json& line : records) {
    const std::string serial = line["serial"];
    EXPECT_EQ(line["link"], "hub " + hubs.at(serial)) << line.dump();
    EXPECT_TRUE(line["port"].get<std::string>().starts_with(hubs.at(serial) + ".")) << line.dump();
  }
}

}  // namespace
}  // namespace e2e

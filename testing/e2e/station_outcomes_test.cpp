// One station run with a display of each end (installed, updated, left alone as unsupported,
// refused, failed at a task, stopped by Ctrl-C), the real installer with --watch behind Debian's
// ADB server: its summary and --report over the record it leaves count the same, and the report
// gives the failure's reason in words, its diagnostic only in the CSV's last column.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"
#include "installer_session.h"
#include "package_server.h"
#include "report_file_checks.h"
#include "scratch_folder.h"
#include "simulated_site.h"
#include "tmux_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kRunTimeout = 120s;
const std::string kApp = "io.velmora.epaper";
const std::string kLibrary = "/android/webview/v121/trichrome.apk";
// The counts' words, in the order both summaries give them.
const std::vector<std::string> kBuckets = {"installed", "updated", "left alone",
                                           "failed",    "refused", "stopped"};

std::size_t whole_lines(const fs::path& record) {
  const std::string text = read_file(record);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

devicesim::PackageSpec package(const std::string& name, const std::string& version,
                               std::int64_t code) {
  devicesim::PackageSpec spec;
  spec.name = name;
  spec.version_name = version;
  spec.version_code = code;
  return spec;
}

// A supported display with the current WebView, so that it fetches no WebView file.
devicesim::DeviceSpec current_webview(const std::string& serial) {
  devicesim::DeviceSpec spec;
  spec.serial = serial;
  devicesim::PackageSpec webview =
      package("com.google.android.webview", "121.0.6167.178", 616717800);
  webview.factory_version_name = "83.0.4103.120";
  spec.packages.push_back(webview);
  return spec;
}

// Each bucket's count as `pattern` (with BUCKET for the word) finds it in `text`; -1 when absent.
std::map<std::string, int> counts(const std::string& text, const std::string& pattern) {
  std::map<std::string, int> found;
  for (const std::string& bucket : kBuckets) {
    std::string expression = pattern;
    expression.replace(expression.find("BUCKET"), 6, bucket);
    std::smatch match;
    found[bucket] =
        std::regex_search(text, match, std::regex(expression)) ? std::stoi(match[1].str()) : -1;
  }
  return found;
}

TEST(StationOutcomes, TheSummaryAndTheReportOfItsRecordCountEveryEndAlike) {
  if (!fs::exists(devicesim::kDebianAdb)) GTEST_SKIP() << "Debian's adb is not installed";
  SimulatedSite site("velmora-outcomes");
  std::ofstream(site.root() / "answers.json")
      << R"({"mode": "standard", "name": "wall-{serial}", "bootLogo": "minimal"})";
  auto env = site.environment();
  env["TERM"] = "xterm-256color";
  env["XDG_STATE_HOME"] = (site.root() / "state").string();
  const auto attach = [&](devicesim::DeviceSpec spec) {
    devicesim::Scenario scenario;
    scenario.devices = {std::move(spec)};
    return site.attach(site.listen(std::make_unique<devicesim::Simulator>(scenario)));
  };

  auto& terminal =
      site.start({installer_path(), "--answers", (site.root() / "answers.json").string(),
                  "--record", site.record_path().string(), "--watch"},
                 env);
  ASSERT_TRUE(terminal.wait_for_text("Station mode: every supported display"));

  attach(current_webview("VLMNEW"));
  devicesim::DeviceSpec older = current_webview("VLMOLD");
  older.packages.push_back(package(kApp, "2.1.0", 20100));
  attach(older);
  devicesim::DeviceSpec other = current_webview("R52T30ABCDE");
  other.brand = "samsung";
  other.model = "SM-T500";
  attach(other);
  // The name made from this serial holds a bidi override: no one could have typed it.
  attach(
      current_webview("VLM\xE2\x80\xAE"
                      "BAD"));
  // A newer app than the package server offers: installing the offered one is a downgrade.
  devicesim::DeviceSpec newer = current_webview("VLMFAIL");
  newer.packages.push_back(package(kApp, "9.9.9", 999999));
  attach(newer);

  const auto wait_for_lines = [&](std::size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
    while (whole_lines(site.record_path()) < lines && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    return whole_lines(site.record_path());
  };
  ASSERT_EQ(wait_for_lines(5), 5u) << terminal.screen();

  // The last display needs the WebView, whose library comes slowly: Ctrl-C while it arrives stops
  // that display alone, the others having ended.
  site.packages().set_fault(kLibrary, pkgserver::Fault::SlowBody);
  devicesim::DeviceSpec slow;
  slow.serial = "VLMSTOP";
  attach(slow);
  const auto requested = [&] {
    const auto paths = site.packages().requests();
    return std::find(paths.begin(), paths.end(), kLibrary) != paths.end();
  };
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  while (!requested() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(requested()) << terminal.screen();
  const auto installer = terminal.find_process(installer_path());
  ASSERT_TRUE(installer.has_value());
  ::kill(*installer, SIGINT);
  EXPECT_EQ(terminal.wait_for_exit(kRunTimeout), 1);
  const std::string screen = terminal.screen();
  EXPECT_NE(screen.find("Summary: 1 installed, 1 updated, 1 left alone, 1 failed, 1 refused, "
                        "1 stopped"),
            std::string::npos)
      << screen;

  const auto records = record_lines(site.record_path());
  ASSERT_EQ(records.size(), 6u);
  std::map<std::string, json> by_serial;
  for (const json& record : records) by_serial[record["serial"]] = record;
  EXPECT_EQ(by_serial["VLMNEW"]["result"], "success");
  EXPECT_EQ(by_serial["VLMOLD"]["result"], "updated");
  EXPECT_EQ(by_serial["R52T30ABCDE"]["result"], "left alone");
  EXPECT_EQ(by_serial["R52T30ABCDE"]["why"], "not supported");
  EXPECT_EQ(by_serial["VLM\xE2\x80\xAE"
                      "BAD"]["result"],
            "refused");
  EXPECT_EQ(by_serial["VLMSTOP"]["result"], "stopped");
  const json& failed = by_serial["VLMFAIL"];
  ASSERT_EQ(failed["result"], "failed");
  const std::string words = failed["reason"];
  const std::string diagnostic = failed["tasks"].back()["diagnostic"];
  EXPECT_NE(words, diagnostic);
  EXPECT_NE(words.find("INSTALL_FAILED_VERSION_DOWNGRADE"), std::string::npos) << words;

  const fs::path folder = site.root() / "report";
  fs::create_directories(folder);
  const fs::path csv = folder / "report.csv";
  const fs::path junit = folder / "report.xml";
  const fs::path html = folder / "report.html";
  const auto report =
      tmuxharness::run_plain({installer_path(), "--report", site.record_path().string(), "--csv",
                              csv.string(), "--junit", junit.string(), "--html", html.string()},
                             env);
  ASSERT_EQ(report.exit_status, 0) << report.out << report.err;

  // The same counts, bucket by bucket, one each.
  const auto station = counts(screen.substr(screen.find("Summary:")), "(\\d+) BUCKET");
  const auto reported = counts(report.out, "\\n  BUCKET +(\\d+)\\n");
  for (const std::string& bucket : kBuckets) {
    EXPECT_EQ(station.at(bucket), 1) << bucket << "\n" << screen;
    EXPECT_EQ(reported.at(bucket), station.at(bucket)) << bucket << "\n" << report.out;
  }
  // The reason in words on the report's summary, the page and the JUnit file; the diagnostic
  // in the CSV's last column alone.
  EXPECT_NE(report.out.find("Updating app: " + words), std::string::npos) << report.out;
  EXPECT_EQ(report.out.find(diagnostic), std::string::npos) << report.out;
  const auto csv_check = report_files::checks({"csv", csv.string(), "6"}, folder);
  ASSERT_EQ(csv_check.status, 0) << csv_check.out << csv_check.err;
  const auto table = json::parse(csv_check.out);
  ASSERT_EQ(table.size(), 7u);
  ASSERT_EQ(table[0][10], "reason");
  ASSERT_EQ(table[0].back(), "diagnostic");
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (table[i][2] != "VLMFAIL") continue;
    EXPECT_EQ(table[i][8], "failed");
    EXPECT_EQ(table[i][10], words);
    EXPECT_EQ(table[i].back(), diagnostic);
  }
  const std::string xml = read_file(junit);
  EXPECT_NE(xml.find("INSTALL_FAILED_VERSION_DOWNGRADE"), std::string::npos) << xml;
  EXPECT_EQ(xml.find(diagnostic), std::string::npos) << xml;
  EXPECT_NE(xml.find("<failure type=\"refused\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<failure type=\"stopped\""), std::string::npos) << xml;
  const auto valid = report_files::validate_junit(junit, folder);
  EXPECT_EQ(valid.status, 0) << valid.err;
  const std::string page = read_file(html);
  for (const std::string bucket : {"refused", "stopped", "updated"}) {
    EXPECT_NE(page.find("<b>1</b>" + bucket), std::string::npos) << bucket;
  }
}

}  // namespace
}  // namespace e2e

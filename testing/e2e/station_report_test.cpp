// A station's day end to end: the real installer with --watch behind Debian's ADB server takes a
// display that installs and one that fails, both with models meant to break a spreadsheet and a
// page; the record it leaves is made into the three report files by --report, and each file is
// read by what reads it in the field (Python's csv module, xmllint against the JUnit schema,
// Debian's headless Chromium).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"
#include "installer_session.h"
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

// A formula for a spreadsheet and a script for the page; "BDL" keeps the display supported. The
// script and the image would each make a request that the page check sees, were they markup.
const std::string kFormulaModel =
    R"(=HYPERLINK("http://x.example")<script>fetch('http://127.0.0.1:9/s')</script>BDL)";
const std::string kPlusModel = "+BDL5530QL/00<img src=http://127.0.0.1:9/m.png>";

// The number of whole lines in the record file so far (a line being written is not counted).
std::size_t whole_lines(const fs::path& record) {
  const std::string text = read_file(record);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(StationReport, AStationsRecordMakesThreeReportFilesThatReadBack) {
  if (!fs::exists(devicesim::kDebianAdb)) GTEST_SKIP() << "Debian's adb is not installed";
  SimulatedSite site("velmora-station");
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
  // The line's start: a long folder name wraps its end ("Press Ctrl-C to stop.").
  ASSERT_TRUE(terminal.wait_for_text("Station mode: every supported display"));
  devicesim::DeviceSpec good;
  good.serial = "VLMGOOD";
  good.model = kFormulaModel;
  attach(good);
  // A newer app than the package server offers: installing the offered one is a downgrade.
  devicesim::DeviceSpec failing;
  failing.serial = "VLMFAIL";
  failing.model = kPlusModel;
  devicesim::PackageSpec app;
  app.name = "io.velmora.epaper";
  app.version_name = "9.9.9";
  app.version_code = 999999;
  failing.packages.push_back(app);
  attach(failing);

  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  while (whole_lines(site.record_path()) < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(whole_lines(site.record_path()), 2u) << terminal.screen();
  // Ctrl-C, sent to the installer alone (the harness's shell would end on it too).
  const auto installer = terminal.find_process(installer_path());
  ASSERT_TRUE(installer.has_value());
  ::kill(*installer, SIGINT);
  EXPECT_EQ(terminal.wait_for_exit(kRunTimeout), 1);
  EXPECT_NE(terminal.screen().find(
                "Summary: 1 installed, 0 updated, 0 left alone, 1 failed, 0 refused, 0 stopped"),
            std::string::npos)
      << terminal.screen();

  const auto records = record_lines(site.record_path());
  ASSERT_EQ(records.size(), 2u);
  const fs::path folder = site.root() / "report";
  fs::create_directories(folder);
  const fs::path csv = folder / "report.csv";
  const fs::path html = folder / "report.html";
  const fs::path junit = folder / "report.xml";
  const auto report =
      tmuxharness::run_plain({installer_path(), "--report", site.record_path().string(), "--csv",
                              csv.string(), "--html", html.string(), "--junit", junit.string()},
                             env);
  ASSERT_EQ(report.exit_status, 0) << report.out << report.err;

  // The CSV, as Python's csv module reads it: one row per record line in the record's order, no
  // cell starting a formula, the models whole behind the quote that disarms them.
  const auto csv_check = report_files::checks({"csv", csv.string(), "2"}, folder);
  ASSERT_EQ(csv_check.status, 0) << csv_check.out << csv_check.err;
  const auto table = json::parse(csv_check.out);
  ASSERT_EQ(table.size(), 3u);
  ASSERT_EQ(table[0][2], "serial");
  ASSERT_EQ(table[0][4], "model");
  ASSERT_EQ(table[0][8], "result");
  ASSERT_EQ(table[0][9], "failed_task");
  std::string support_log;
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const json& record = records[i];
    const json& row = table[i + 1];
    EXPECT_EQ(row[2], record["serial"]);
    if (record["serial"] == "VLMGOOD") {
      EXPECT_EQ(record["model"], kFormulaModel);
      EXPECT_EQ(row[4], "'" + kFormulaModel);
      EXPECT_EQ(row[8], "installed");
      EXPECT_EQ(row[9], "");
    } else {
      EXPECT_EQ(record["model"], kPlusModel);
      EXPECT_EQ(row[4], "'" + kPlusModel);
      EXPECT_EQ(row[8], "failed");
      EXPECT_EQ(row[9], "Updating app");
      EXPECT_NE(row[10].get<std::string>().find("INSTALL_FAILED_VERSION_DOWNGRADE"),
                std::string::npos)
          << row[10];
      support_log = record.value("supportLog", "");
    }
  }

  // The JUnit file validates and holds a case per display, the failure naming its support log.
  const auto valid = report_files::validate_junit(junit, folder);
  EXPECT_EQ(valid.status, 0) << valid.err;
  const std::string junit_text = read_file(junit);
  ASSERT_FALSE(support_log.empty());
  EXPECT_NE(junit_text.find("Support log: " + support_log), std::string::npos) << junit_text;
  for (const auto& [xpath, count] :
       {std::pair{"count(//testcase)", "2"}, {"count(//failure)", "1"}}) {
    auto counted =
        report_files::run({"/usr/bin/xmllint", "--xpath", xpath, junit.string()}, folder);
    if (counted.out.ends_with("\n")) counted.out.pop_back();
    EXPECT_EQ(counted.out, count) << xpath << counted.err;
  }

  // The page: the models are text, not markup; the failures table names the support log.
  const std::string page = read_file(html);
  EXPECT_EQ(page.find("<script>fetch"), std::string::npos);
  EXPECT_EQ(page.find("<img src=http"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;"), std::string::npos);
  EXPECT_NE(page.find(support_log), std::string::npos);
  // In a real browser no request leaves it, its policy refuses nothing (which would mean it
  // tried), and the screenshot shows the summary's cards: handled, installed, failed.
  const auto browser = report_files::load_page(html, folder);
  ASSERT_EQ(browser.status, 0) << browser.err;
  const auto requests = report_files::checks({"requests", (folder / "net.json").string()}, folder);
  EXPECT_EQ(requests.status, 0) << "requests that left the page:\n" << requests.out;
  EXPECT_EQ(browser.err.find("Content Security Policy"), std::string::npos) << browser.err;
  const auto colours = report_files::checks(
      {"colours", (folder / "shot.png").string(), "424242", "2e7d32", "c62828"}, folder);
  EXPECT_EQ(colours.status, 0) << colours.out << colours.err;
}

}  // namespace
}  // namespace e2e

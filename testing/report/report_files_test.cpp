// The report mode end to end: record files written by the installer's own record writer (with a
// torn and a foreign line), the installer binary run with --report and the three files, and each
// file read by what reads it in the field: the CSV by Python's csv module, the JUnit XML by
// xmllint against the common JUnit schema, the HTML page by Debian's headless Chromium, which
// must fetch nothing and draw the summary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/line_writer.h"
#include "report_file_checks.h"
#include "sample_records.h"

namespace {

namespace fs = std::filesystem;

using report_files::Ran;

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A folder of the test's own, removed with everything in it at the end.
class Scratch {
 public:
  Scratch() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("velmora-report-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Scratch() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs `args` (the program first, a path) to its end with its output in files of `scratch`.
Ran run(const std::vector<std::string>& args, const Scratch& scratch) {
  return report_files::run(args, scratch.path());
}

Ran checks(const std::vector<std::string>& args, const Scratch& scratch) {
  return report_files::checks(args, scratch.path());
}

// The two record files of a station's two days: the second day in a file of its own, a torn
// write and a line that is no record at the end of the first (lines 5 and 6).
struct RecordFiles {
  fs::path first;
  fs::path second;
};

RecordFiles write_records(const Scratch& scratch) {
  auto records = report_samples::sample_records();
  const std::vector<velmora::record::InstallRecord> last(records.end() - 3, records.end());
  records.resize(records.size() - 3);
  const std::string torn = velmora::record::record_line(last.front()).substr(0, 50);
  RecordFiles files{scratch / "station-a.jsonl", scratch / "station-b.jsonl"};
  write_file(files.first, report_samples::record_text(records) + torn + "\nnot a record line\n");
  write_file(files.second, report_samples::record_text(last));
  return files;
}

Ran load_page(const fs::path& page, const Scratch& scratch) {
  return report_files::load_page(page, scratch.path());
}

TEST(ReportFiles, EachFileReadsBackInWhatReadsIt) {
  Scratch scratch;
  const RecordFiles records = write_records(scratch);
  const fs::path csv = scratch / "report.csv";
  const fs::path html = scratch / "report.html";
  const fs::path junit = scratch / "report.xml";
  const Ran report = run({VELMORA_INSTALLER_PATH, "--report", records.first.string(), "--report",
                          records.second.string(), "--csv", csv.string(), "--html", html.string(),
                          "--junit", junit.string()},
                         scratch);
  ASSERT_EQ(report.status, 0) << report.out << report.err;
  EXPECT_NE(report.out.find("2 files, 9 lines, 2 skipped"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("Displays handled: 7"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("Wrote " + html.string() + " (--html)"), std::string::npos);
  EXPECT_NE(report.err.find(records.first.string() + ":5: "), std::string::npos) << report.err;
  EXPECT_NE(report.err.find(records.first.string() + ":6: "), std::string::npos) << report.err;
  // Nothing but the three files is left beside them (no spool, no temporary file).
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 7u);  // two records, three outputs, the run's two output files

  // The CSV, row for row as Python's csv module reads it; no cell starts a formula.
  const Ran csv_check = checks({"csv", csv.string(), "7"}, scratch);
  ASSERT_EQ(csv_check.status, 0) << csv_check.out << csv_check.err;
  const auto table = nlohmann::json::parse(csv_check.out);
  const auto samples = report_samples::sample_records();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i == 3) continue;  // the hostile serial, below
    EXPECT_EQ(table[i + 1][2], samples[i].device.serial) << i;
  }
  EXPECT_EQ(table[4][2], "'-2+3,\"@x\"");
  EXPECT_EQ(table[4][4], "<img src=x onerror=alert(1)>");
  EXPECT_EQ(table[4][6],
            "'@SUM(1)\t\\r\nname <U+202E>fdp.exe \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBE");
  EXPECT_EQ(table[3][4], "'=HYPERLINK(\"http://x.example\")");
  EXPECT_EQ(table[2][10].get<std::string>().substr(0, 24), "ADB request failed - Fai");

  // The JUnit file validates against the common schema and holds a suite per day.
  const Ran valid = report_files::validate_junit(junit, scratch.path());
  EXPECT_EQ(valid.status, 0) << valid.err;
  for (const auto& [xpath, count] : {std::pair{"count(//testsuite)", "2"},
                                     {"count(//testcase)", "7"},
                                     {"count(//failure)", "3"},
                                     {"count(//skipped)", "1"}}) {
    Ran counted = run({"/usr/bin/xmllint", "--xpath", xpath, junit.string()}, scratch);
    if (counted.out.ends_with("\n")) counted.out.pop_back();
    EXPECT_EQ(counted.out, count) << xpath << counted.err;
  }

  // The page in a real browser: no request leaves it, nothing is refused by its policy (which
  // would mean it tried), and the screenshot shows the summary's cards and the charts' bars.
  const Ran browser = load_page(html, scratch);
  ASSERT_EQ(browser.status, 0) << browser.err;
  const Ran requests = checks({"requests", (scratch / "net.json").string()}, scratch);
  EXPECT_EQ(requests.status, 0) << "requests that left the page:\n" << requests.out;
  EXPECT_EQ(browser.err.find("Content Security Policy"), std::string::npos) << browser.err;
  // Cards: displays handled (grey), installed (green), failed (red).
  const Ran colours =
      checks({"colours", (scratch / "shot.png").string(), "424242", "2e7d32", "c62828", "1565c0"},
             scratch);
  EXPECT_EQ(colours.status, 0) << colours.out << colours.err;
}

// A package naming 16,000 signers (more than Android accepts in one block, but the display that
// failed here had been given it): its record line keeps a bounded list and the count, stays
// under the reader's limit, and the display's failure reaches the report.
TEST(ReportFiles, APackageOfSixteenThousandSignersKeepsItsFailureInTheReport) {
  Scratch scratch;
  auto failed = report_samples::sample_records()[1];
  ASSERT_FALSE(failed.tasks.empty());
  velmora::record::RecordedSigners apk{"velmora-epaper-2.2.0.apk", {}, false, 0};
  for (int i = 0; i < 16000; ++i) {
    std::string digest = std::to_string(i);
    apk.digests.push_back(std::string(64 - digest.size(), 'a') + digest);
  }
  failed.signers = {apk};
  const std::string line = velmora::record::record_line(failed);
  EXPECT_LT(line.size(), 16u << 10);
  EXPECT_NE(line.find(R"("moreSigners":15970)"), std::string::npos);
  const fs::path records = scratch / "signers.jsonl";
  const fs::path csv = scratch / "signers.csv";
  write_file(records, line);
  const Ran report =
      run({VELMORA_INSTALLER_PATH, "--report", records.string(), "--csv", csv.string()}, scratch);
  ASSERT_EQ(report.status, 0) << report.out << report.err;
  EXPECT_EQ(report.err, "");
  EXPECT_NE(report.out.find("1 file, 1 line\n"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("VLM4330A0002  -  Updating app: ADB request failed - Failure "
                            "[INSTALL_FAILED_INVALID_APK]"),
            std::string::npos)
      << report.out;
  const Ran csv_check = checks({"csv", csv.string(), "1"}, scratch);
  ASSERT_EQ(csv_check.status, 0) << csv_check.out << csv_check.err;
  const auto table = nlohmann::json::parse(csv_check.out);
  EXPECT_EQ(table[1][2], "VLM4330A0002");
  std::string signers, cells;
  for (std::size_t i = 0; i < table[0].size(); ++i) {
    if (table[0][i] == "signers") signers = table[1][i];
    cells += table[1][i].get<std::string>() + "\n";
  }
  EXPECT_NE(cells.find("INSTALL_FAILED_INVALID_APK"), std::string::npos) << cells;
  EXPECT_TRUE(signers.ends_with(apk.digests[29] + " and 15970 more")) << signers;
}

TEST(ReportFiles, ThePageCheckSeesARequestThatLeavesAPage) {
  // The instrument itself: a page that fetches an image is caught by the net log check.
  Scratch scratch;
  const fs::path page = scratch / "fetching.html";
  write_file(page,
             "<!DOCTYPE html><html><body><img src=\"http://127.0.0.1:9/x.png\"></body></html>");
  const Ran browser = load_page(page, scratch);
  ASSERT_EQ(browser.status, 0) << browser.err;
  const Ran requests = checks({"requests", (scratch / "net.json").string()}, scratch);
  EXPECT_EQ(requests.status, 1);
  EXPECT_NE(requests.out.find("http://127.0.0.1:9/x.png"), std::string::npos) << requests.out;
}

TEST(ReportFiles, SinceLeavesOutEarlierDaysAndUnreadableFilesAreNamed) {
  Scratch scratch;
  const RecordFiles records = write_records(scratch);
  const Ran since = run({VELMORA_INSTALLER_PATH, "--report", records.first.string(), "--report",
                         records.second.string(), "--since", "2026-12-17"},
                        scratch);
  EXPECT_EQ(since.status, 0) << since.err;
  EXPECT_NE(since.out.find("6 before 2026-12-17 left out"), std::string::npos) << since.out;
  EXPECT_NE(since.out.find("Displays handled: 1 "), std::string::npos) << since.out;

  const fs::path csv = scratch / "r.csv";
  const Ran missing = run({VELMORA_INSTALLER_PATH, "--report", records.first.string(), "--report",
                           (scratch / "nowhere.jsonl").string(), "--csv", csv.string()},
                          scratch);
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("--report " + (scratch / "nowhere.jsonl").string() + ": "),
            std::string::npos)
      << missing.err;
  EXPECT_FALSE(fs::exists(csv));

  const fs::path folderless = scratch / "no-folder" / "r.html";
  const Ran unwritable = run(
      {VELMORA_INSTALLER_PATH, "--report", records.first.string(), "--html", folderless.string()},
      scratch);
  EXPECT_EQ(unwritable.status, 2);
  EXPECT_NE(unwritable.err.find("--html " + folderless.string() + ": "), std::string::npos)
      << unwritable.err;

  const Ran wrong =
      run({VELMORA_INSTALLER_PATH, "--report", records.first.string(), "--all"}, scratch);
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("velmora-installer: --report " + records.first.string() +
                           ": cannot be combined with --all\n"),
            std::string::npos)
      << wrong.err;
}

}  // namespace

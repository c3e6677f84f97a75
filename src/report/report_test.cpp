#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "record/line_reader.h"
#include "record/line_writer.h"
#include "record/record_reader.h"
#include "report/csv_writer.h"
#include "report/display_row.h"
#include "report/escape.h"
#include "report/html_page.h"
#include "report/junit_writer.h"
#include "report/summary.h"
#include "sample_records.h"

namespace velmora::report {
namespace {

// The sample records written as the installer writes them and read back as the report reads
// them.
std::vector<DisplayRow> sample_rows() {
  const std::string text = report_samples::record_text(report_samples::sample_records());
  record::RecordReader reader(std::make_unique<platform::MemorySource>(text), "samples");
  std::vector<DisplayRow> rows;
  record::InstallRecord record;
  for (;;) {
    auto step = reader.next(record);
    EXPECT_TRUE(step.has_value());
    if (!step || *step == record::RecordReader::Step::End) return rows;
    EXPECT_EQ(*step, record::RecordReader::Step::Record) << reader.problem().text();
    rows.push_back(display_row(record));
  }
}

TEST(ReportEscape, EachFileFormatGetsTextItCannotMisread) {
  struct Case {
    std::string text;
    std::string csv;
    std::string html;
    std::string xml_attribute;
  };
  const Case cases[] = {
      {"plain 2.2.0", "plain 2.2.0", "plain 2.2.0", "plain 2.2.0"},
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0", "=cmd|&#39; /C calc&#39;!A0",
       "=cmd|&#39; /C calc&#39;!A0"},
      {"+1", "'+1", "+1", "+1"},
      {"-2+3", "'-2+3", "-2+3", "-2+3"},
      {"@SUM(1)", "'@SUM(1)", "@SUM(1)", "@SUM(1)"},
      {"\tx", "'\tx", "\\tx", "\\tx"},
      // A carriage return is made visible before any format sees it: the cell starts with "\".
      {"\rx", "\\rx", "\\rx", "\\rx"},
      {"a,b", "\"a,b\"", "a,b", "a,b"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "say &quot;hi&quot;", "say &quot;hi&quot;"},
      {"one\ntwo", "\"one\ntwo\"", "one\\ntwo", "one\\ntwo"},
      {"=a,\"b\"", "\"'=a,\"\"b\"\"\"", "=a,&quot;b&quot;", "=a,&quot;b&quot;"},
      {"<script>alert(1)</script>", "<script>alert(1)</script>",
       "&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"]]> & <!--", "]]> & <!--", "]]&gt; &amp; &lt;!--", "]]&gt; &amp; &lt;!--"},
      {"\x01\x1b[31m\x7f", "\\x01\\x1b[31m\\x7f", "\\x01\\x1b[31m\\x7f", "\\x01\\x1b[31m\\x7f"},
      {"\xff\xfe", "\\xff\\xfe", "\\xff\\xfe", "\\xff\\xfe"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // U+FFFD stays
      {"\xE2\x80\xAE"
       "abc",
       "<U+202E>abc", "&lt;U+202E&gt;abc", "&lt;U+202E&gt;abc"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBE\xEF\xBF\xBF",
       "&lt;U+FFFE&gt;&lt;U+FFFF&gt;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(csv_field(c.text), c.csv) << c.text;
    EXPECT_EQ(html_text(c.text), c.html) << c.text;
    EXPECT_EQ(xml_text(c.text, true), c.xml_attribute) << c.text;
  }
  // Element content keeps line breaks and tabs.
  EXPECT_EQ(xml_text("a\n\tb\r", false), "a\n\tb\\r");
  EXPECT_EQ(shortened("ab\xE2\x82\xAC"
                      "cd",
                      4),
            "ab...");
  EXPECT_EQ(shortened("abc", 3), "abc");
}

// Splits RFC 4180 text into rows of fields; fails the test on anything RFC 4180 does not allow.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string& field = rows.back().back();
    if (text[i] == '"' && field.empty()) {
      for (++i; i < text.size(); ++i) {
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else if (text[i] == '"') {
          break;
        } else {
          field += text[i];
        }
      }
      EXPECT_TRUE(i + 1 >= text.size() || text[i + 1] == ',' || text[i + 1] == '\r');
    } else if (text[i] == ',') {
      rows.back().emplace_back();
    } else if (text[i] == '\r') {
      EXPECT_EQ(text[i + 1], '\n');
      ++i;
      if (i + 1 < text.size()) rows.emplace_back(1);
    } else {
      EXPECT_NE(text[i], '\n') << "a bare line feed outside quotes";
      EXPECT_NE(text[i], '"') << "a quote inside an unquoted field";
      field += text[i];
    }
  }
  return rows;
}

TEST(ReportCsv, OneRowPerLineEveryCellSafeForASpreadsheet) {
  const std::vector<DisplayRow> rows = sample_rows();
  StringSink out;
  CsvWriter csv(out);
  for (const DisplayRow& row : rows) csv.add(row);
  const std::vector<std::vector<std::string>> cells = parse_csv(out.text());
  ASSERT_EQ(cells.size(), rows.size() + 1);
  EXPECT_EQ(cells[0].front(), "time");
  EXPECT_EQ(cells[0][18], "installer");
  // Appended last, so that the columns before keep their places.
  EXPECT_EQ(cells[0].back(), "diagnostic");
  for (const auto& row : cells) {
    ASSERT_EQ(row.size(), cells[0].size());
    for (const std::string& cell : row) {
      ASSERT_FALSE(!cell.empty() && std::string_view("=+-@\t\r").find(cell[0]) != std::string::npos)
          << "a cell that starts a formula: " << cell;
    }
  }
  EXPECT_EQ(cells[1], (std::vector<std::string>{"2026-12-16T08:00:00Z",
                                                "",
                                                "VLM4330A0001",
                                                "",
                                                "BDL4330QL/00",
                                                "11",
                                                "Lobby VLM4330A0001",
                                                "install",
                                                "installed",
                                                "",
                                                "",
                                                "",
                                                "2.2.0",
                                                "110.0.5481.154",
                                                "121.0.6167.178",
                                                "3.906",
                                                "server https://packages.velmora.io",
                                                "",
                                                "0.1.0",
                                                ""}));
  // The failed task's diagnostic keeps its line break inside its quoted cell.
  EXPECT_EQ(cells[2][8], "failed");
  EXPECT_EQ(cells[2][9], "Updating app");
  EXPECT_EQ(cells[2][10],
            "ADB request failed - Failure [INSTALL_FAILED_INVALID_APK], \"quoted\"\n"
            "<script>alert(1)</script> ]]> =1+1 \\x01\\x1b[31m");
  // A line without the reason in words gives the diagnostic for both.
  EXPECT_EQ(cells[2].back(), cells[2][10]);
  EXPECT_EQ(cells[3][4], "'=HYPERLINK(\"http://x.example\")");
  EXPECT_EQ(cells[3][9], "");  // failed before any task
  EXPECT_EQ(cells[4][2], "'-2+3,\"@x\"");
  EXPECT_EQ(cells[4][5], "'+11\"'<>&");
  EXPECT_EQ(cells[4][6],
            "'@SUM(1)\t\\r\nname <U+202E>fdp.exe \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBE");
  EXPECT_EQ(cells[5][7], "update");
  EXPECT_EQ(cells[5][8], "left alone");
  EXPECT_EQ(cells[6][8], "updated");
}

TEST(ReportRow, SignerDigestsEachOnceInTheOrderTheFilesNameThem) {
  record::InstallRecord record;
  EXPECT_EQ(display_row(record).signers, "");
  const std::string a(64, 'a'), b(64, 'b');
  record.signers = {{"trichrome-121.apk", {b}, false},
                    {"webview-121.apk", {b}, false},
                    {"velmora-epaper-2.2.0.apk", {a, b}, false}};
  EXPECT_EQ(display_row(record).signers, b + " " + a);
}

TEST(ReportSummary, CountsEveryOutcomeAndListsTheFailures) {
  Summary summary;
  for (const DisplayRow& row : sample_rows()) summary.add(row);
  EXPECT_EQ(summary.totals.total(), 7u);
  EXPECT_EQ(summary.totals.count(Outcome::Installed), 2u);
  EXPECT_EQ(summary.totals.count(Outcome::Updated), 1u);
  EXPECT_EQ(summary.totals.count(Outcome::LeftAlone), 1u);
  EXPECT_EQ(summary.totals.count(Outcome::Failed), 3u);
  EXPECT_EQ(summary.days.counts().size(), 2u);
  EXPECT_EQ(summary.models.counts().at("BDL4330QL/00").total(), 5u);
  EXPECT_EQ(summary.versions.counts().at("0.1.0").count(Outcome::Failed), 3u);
  ASSERT_EQ(summary.last_failed.size(), 3u);
  EXPECT_EQ(summary.last_failed.back().serial, "VLM4330A0004");
  EXPECT_EQ(summary.last_failed.back().task, "Updating trichrome");

  const std::string text = summary_text(summary, {.files = 1, .lines = 9, .skipped = 2});
  EXPECT_NE(text.find("1 file, 9 lines, 2 skipped"), std::string::npos) << text;
  EXPECT_NE(text.find("Displays handled: 7 (2026-12-16T08:00:00Z to 2026-12-17T08:00:00Z)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("        1  before any task: This device isn't supported"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  2026-12-17T08:00:00Z  VLM4330A0004  -  Updating trichrome: the device"),
            std::string::npos)
      << text;
  // Device text reaches the terminal escaped: no control character but the line feeds.
  for (const char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << text;
}

TEST(ReportSummary, MemoryStaysBoundedWhateverTheRecordHolds) {
  Summary summary;
  DisplayRow row;
  row.outcome = Outcome::Failed;
  row.failed_task = "Updating app";
  for (std::uint64_t i = 0; i < 5000; ++i) {
    row.unix_seconds = i * 86400;  // a new day, model, version and reason each line
    row.model = "model " + std::to_string(i);
    row.installer_version = "v" + std::to_string(i);
    row.reason = std::to_string(i) + std::string(2000, 'r');
    row.serial = "serial " + std::to_string(i);
    summary.add(row);
  }
  EXPECT_EQ(summary.models.counts().size(), kTallyKeys);
  EXPECT_EQ(summary.models.others().count(Outcome::Failed), 5000u - kTallyKeys);
  EXPECT_EQ(summary.versions.counts().size(), kTallyKeys);
  EXPECT_EQ(summary.failures.counts().size(), kTallyKeys);
  EXPECT_EQ(summary.failures.others(), 5000u - kTallyKeys);
  EXPECT_EQ(summary.days.counts().size(), kTallyDays);
  ASSERT_EQ(summary.last_failed.size(), kListedFailures);
  EXPECT_EQ(summary.last_failed.back().serial, "serial 4999");
  EXPECT_LE(summary.last_failed.back().reason.size(), kKeyTextBytes + 3);
  const std::string text = summary_text(summary, {.files = 1, .lines = 5000});
  EXPECT_NE(text.find("(all others)"), std::string::npos);
  EXPECT_NE(text.find("the last 100 read of 5000"), std::string::npos);
}

TEST(ReportJunit, ASuitePerStationAndDayACasePerDisplayEscaped) {
  StringSink out;
  StringSpool cases;
  JunitWriter junit(out, cases);
  for (const DisplayRow& row : sample_rows()) junit.add(row);
  junit.finish();
  const std::string& xml = out.text();
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"));
  EXPECT_TRUE(xml.ends_with("</testsuites>\n"));
  EXPECT_NE(xml.find("<testsuite name=\"2026-12-16\" package=\"velmora-installer\" id=\"0\" "
                     "hostname=\"localhost\" timestamp=\"2026-12-16T08:00:00\" tests=\"6\" "
                     "failures=\"2\" errors=\"0\" skipped=\"1\""),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testsuite name=\"2026-12-17\" package=\"velmora-installer\" id=\"1\" "
                     "hostname=\"localhost\" timestamp=\"2026-12-17T08:00:00\" tests=\"1\" "
                     "failures=\"1\""),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<property name=\"app.versions\" value=\"2.2.0\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<property name=\"webview.versions\" value=\"121.0.6167.178\"/>"),
            std::string::npos);
  EXPECT_NE(xml.find("<testcase name=\"VLM4330A0002\" classname=\"BDL4330QL/00\" time=\"1.209\">\n"
                     "      <failure type=\"Updating app\" message=\"ADB request failed - Failure "
                     "[INSTALL_FAILED_INVALID_APK], &quot;quoted&quot;\\n&lt;script&gt;"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("\nSupport log: /srv/velmora/installs.jsonl.d/"
                     "VLM4330A0002-2026-12-16T080100Z.log</failure>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<failure type=\"before any task\""), std::string::npos);
  EXPECT_NE(xml.find("<skipped message=\"not provisioned"), std::string::npos);
  EXPECT_NE(xml.find("classname=\"&lt;img src=x onerror=alert(1)&gt;\""), std::string::npos);
  // Nothing raw that could end a section, open markup or break XML 1.0.
  EXPECT_EQ(xml.find("]]>"), std::string::npos);
  EXPECT_EQ(xml.find("<script"), std::string::npos);
  EXPECT_EQ(xml.find("<img"), std::string::npos);
  EXPECT_EQ(xml.find("\xEF\xBF\xBE"), std::string::npos);
  for (const char c : xml) {
    EXPECT_TRUE(c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20);
  }
}

// Lines that name their station and port: two displays sharing a serial at one station, one
// display at another. Each report shows which display and where, and groups by station.
TEST(ReportStations, PortAndStationReachEveryFileAndTheSummaryGroupsByStation) {
  std::string text;
  for (const auto& [station, port, failed] :
       {std::tuple{"bench-1", "1-1.2", false}, std::tuple{"bench-1", "1-1.3", true},
        std::tuple{"hall\x1b[2J", "", false}}) {
    record::InstallRecord record;
    record.unix_seconds = 1797412345;
    record.device = {"VLM4330A0009", "rockchip", "BDL4330QL/00", "11"};
    record.station = station;
    if (*port != '\0') record.port = port;
    record.transport_id = 3;
    if (failed) {
      record.error = "the device stopped answering";
      record.outcome = {record::DisplayOutcome::Kind::Failed};
    }
    text += record::record_line(record);
  }
  record::RecordReader reader(std::make_unique<platform::MemorySource>(text), "stations");
  std::vector<DisplayRow> rows;
  record::InstallRecord record;
  while (reader.next(record) == record::RecordReader::Step::Record) {
    rows.push_back(display_row(record));
  }
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].station, "bench-1");
  EXPECT_EQ(rows[1].port, "1-1.3");
  EXPECT_EQ(rows[2].port, "");

  Summary summary;
  for (const DisplayRow& row : rows) summary.add(row);
  const std::string shown = summary_text(summary, {.files = 1, .lines = 3});
  EXPECT_NE(
      shown.find("\nBy station:\n  installed  updated  left alone  failed  refused  stopped\n"
                 "          1        0           0       1        0        0  bench-1\n"
                 "          1        0           0       0        0        0  hall\\x1b[2J\n"),
      std::string::npos)
      << shown;
  EXPECT_NE(shown.find("  2026-12-16T09:12:25Z  VLM4330A0009  1-1.3  before any task: the device "
                       "stopped answering\n"),
            std::string::npos)
      << shown;

  StringSink csv_out;
  CsvWriter csv(csv_out);
  for (const DisplayRow& row : rows) csv.add(row);
  const auto cells = parse_csv(csv_out.text());
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(cells[2].begin() + 1, cells[2].begin() + 4),
            (std::vector<std::string>{"bench-1", "VLM4330A0009", "1-1.3"}));

  StringSink xml_out;
  StringSpool cases;
  JunitWriter junit(xml_out, cases);
  for (const DisplayRow& row : rows) junit.add(row);
  junit.finish();
  const std::string& xml = xml_out.text();
  EXPECT_NE(xml.find("name=\"bench-1 2026-12-16\" package=\"velmora-installer\" id=\"0\" "
                     "hostname=\"bench-1\""),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("hostname=\"hall\\x1b[2J\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testcase name=\"VLM4330A0009 @ 1-1.2\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testcase name=\"VLM4330A0009 @ 1-1.3\""), std::string::npos) << xml;
}

// Lines that say their end and its reason in words: each end in its own bucket, the words in
// every file, the failed task's diagnostic in the CSV's last column only.
TEST(ReportOutcomes, EachEndCountedApartWithItsReasonInWords) {
  using Kind = record::DisplayOutcome::Kind;
  const std::string diagnostic =
      "AdbClient(AdbRequestFailed(\"Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\"))";
  const std::string words = "ADB request failed - Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]";
  std::vector<DisplayRow> rows;
  for (const auto& [kind, why, reason] :
       {std::tuple{Kind::Installed, record::DisplayOutcome::Why::None, ""},
        std::tuple{Kind::Updated, record::DisplayOutcome::Why::None, ""},
        std::tuple{Kind::LeftAlone, record::DisplayOutcome::Why::NotSupported,
                   "This device isn't supported for installation: samsung SM-T500 (v12)"},
        std::tuple{Kind::Failed, record::DisplayOutcome::Why::None, words.c_str()},
        std::tuple{Kind::Refused, record::DisplayOutcome::Why::None, "name: too long"},
        std::tuple{Kind::Stopped, record::DisplayOutcome::Why::None,
                   "stopped by Ctrl-C before the next task"}}) {
    record::InstallRecord record;
    record.unix_seconds = 1797412345;
    record.device = {"VLM" + std::to_string(rows.size()), "rockchip", "BDL4330QL/00", "11"};
    record.outcome = {kind, why};
    if (*reason != '\0') record.reason = reason;
    if (kind == Kind::Failed) record.tasks = {{"Updating app", "failed", 5, diagnostic}};
    record::InstallRecord read;
    ASSERT_FALSE(record::parse_record_line(record::record_line(record), read));
    rows.push_back(display_row(read));
  }
  Summary summary;
  for (const DisplayRow& row : rows) summary.add(row);
  for (const record::OutcomeWords& bucket : record::kOutcomeWords) {
    EXPECT_EQ(summary.totals.count(bucket.kind), 1u) << bucket.word;
  }
  const std::string text = summary_text(summary, {.files = 1, .lines = 6});
  EXPECT_NE(text.find("        1  Updating app: " + words + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("AdbClient("), std::string::npos) << text;

  StringSink csv_out;
  CsvWriter csv(csv_out);
  for (const DisplayRow& row : rows) csv.add(row);
  const auto cells = parse_csv(csv_out.text());
  ASSERT_EQ(cells.size(), 7u);
  for (std::size_t i = 0; i < std::size(record::kOutcomeWords); ++i) {
    EXPECT_EQ(cells[i + 1][8], record::kOutcomeWords[i].word);
  }
  EXPECT_EQ(cells[4][10], words);
  EXPECT_EQ(cells[4].back(), diagnostic);
  EXPECT_EQ(cells[5][10], "name: too long");
  EXPECT_EQ(cells[5].back(), "");

  StringSink xml_out;
  StringSpool cases;
  JunitWriter junit(xml_out, cases);
  for (const DisplayRow& row : rows) junit.add(row);
  junit.finish();
  const std::string& xml = xml_out.text();
  EXPECT_NE(xml.find("tests=\"6\" failures=\"3\" errors=\"0\" skipped=\"1\""), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<failure type=\"Updating app\" message=\"" + words + "\""), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<failure type=\"refused\" message=\"name: too long\""), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<failure type=\"stopped\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("AdbClient("), std::string::npos) << xml;

  StringSpool failures;
  StringSpool page_rows;
  HtmlPage page(failures, page_rows);
  for (const DisplayRow& row : rows) page.add(row);
  StringSink html_out;
  page.write(summary, {.files = 1, .lines = 6}, html_out);
  const std::string& html = html_out.text();
  for (const char* card : {"<b>1</b>refused", "<b>1</b>stopped", "<b>1</b>updated"}) {
    EXPECT_NE(html.find(card), std::string::npos) << card;
  }
  EXPECT_NE(html.find("<td class=\"reason\">" + words + "</td>"), std::string::npos);
  EXPECT_EQ(html.find("AdbClient("), std::string::npos);
}

TEST(ReportHtml, FailuresFirstThenEveryDisplayNothingFetchedNothingRaw) {
  StringSpool failures;
  StringSpool rows;
  HtmlPage page(failures, rows);
  Summary summary;
  for (const DisplayRow& row : sample_rows()) {
    summary.add(row);
    page.add(row);
  }
  StringSink out;
  page.write(summary, {.files = 1, .lines = 7}, out);
  const std::string& html = out.text();
  EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                      "style-src 'unsafe-inline'; img-src data:\">"),
            std::string::npos);
  const auto cards = html.find("<b>7</b>displays handled");
  const auto per_day = html.find("Results per day");
  const auto per_model = html.find("Results per model");
  const auto failed = html.find("id=\"failed-displays\"");
  const auto every = html.find("id=\"displays\"");
  ASSERT_NE(cards, std::string::npos);
  EXPECT_LT(cards, per_day);
  EXPECT_LT(per_day, per_model);
  EXPECT_LT(per_model, failed);
  EXPECT_LT(failed, every);
  // Three failed rows between the failures heading and the every-display table, seven after it.
  const auto count = [&](std::size_t from, std::size_t to, std::string_view what) {
    std::size_t n = 0;
    for (auto at = html.find(what, from); at < to; at = html.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(failed, every, "<tr class=\"failed\">"), 3u);
  EXPECT_EQ(count(every, html.size(), "<tr class="), 7u);
  EXPECT_EQ(count(per_day, per_model, "<rect"), 5u);  // two days: 4 outcomes, then 1
  // A failure's support log is named beside its reason.
  EXPECT_NE(html.find("<td>/srv/velmora/installs.jsonl.d/VLM4330A0002-2026-12-16T080100Z.log</td>"),
            std::string::npos)
      << html;
  // Device text shows escaped, in tables and in the chart's labels alike.
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  for (const char* raw : {"<script", "<img", "<link", "<iframe", "src=\"http", "url(", "@import"}) {
    EXPECT_EQ(html.find(raw), std::string::npos) << raw;
  }
  for (const char c : html) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
}

}  // namespace
}  // namespace velmora::report

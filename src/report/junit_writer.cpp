#include "report/junit_writer.h"

#include <algorithm>
#include <cstdio>

#include "record/utc_time.h"
#include "report/escape.h"

namespace velmora::report {
namespace {

std::string attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + xml_text(value, true) + "\"";
}

std::string property(std::string_view name, std::string_view value) {
  return "      <property" + attribute("name", name) + attribute("value", value) + "/>\n";
}

std::string version_change(std::string_view before, std::string_view after) {
  return std::string(before.empty() ? "none" : before) + " -> " +
         std::string(after.empty() ? "none" : after);
}

}  // namespace

void JunitWriter::ValueSet::add(const std::string& value) {
  if (value.empty() || std::find(values.begin(), values.end(), value) != values.end()) return;
  if (values.size() == kMaxValues) {
    ++more;
    return;
  }
  values.push_back(value);
}

std::string JunitWriter::ValueSet::text() const {
  std::string text;
  for (const std::string& value : values) text += (text.empty() ? "" : ", ") + value;
  if (more > 0) text += " and " + std::to_string(more) + " more";
  return text;
}

JunitWriter::JunitWriter(TextSink& out, Spool& cases) : out_(out), cases_(cases) {
  out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n");
}

void JunitWriter::add(const DisplayRow& row) {
  const std::uint64_t day = row.unix_seconds / kSecondsPerDay;
  if (suite_.open && (suite_.station != row.station || suite_.day != day)) end_suite();
  if (!suite_.open) {
    suite_ = Suite{};
    suite_.open = true;
    suite_.station = row.station;
    suite_.day = day;
    suite_.first_unix_seconds = row.unix_seconds;
  }
  ++suite_.tests;
  suite_.duration_ms += row.duration_ms;
  suite_.installers.add(row.installer_version);
  suite_.apps.add(row.app_after);
  suite_.webviews.add(row.webview_after);
  suite_.signers.add(row.signers);

  std::string name = row.serial.empty() ? "(no serial)" : row.serial;
  if (!row.port.empty()) name += " @ " + row.port;
  std::string text = "    <testcase" + attribute("name", name) +
                     attribute("classname", row.model.empty() ? "(model unknown)" : row.model) +
                     " time=\"" + seconds_text(row.duration_ms) + "\"";
  if (row.outcome == Outcome::LeftAlone) {
    ++suite_.skipped;
    text += ">\n      <skipped" + attribute("message", row.reason) + "/>\n    </testcase>\n";
  } else if (row.outcome == Outcome::Failed || row.outcome == Outcome::Refused ||
             row.outcome == Outcome::Stopped) {
    ++suite_.failures;
    // Refused answers and a stop name themselves; a failure names its task.
    const std::string task = row.outcome == Outcome::Failed
                                 ? task_label(row.failed_task)
                                 : std::string(record::outcome_word(row.outcome));
    std::string details = "Task: " + task + "\nReason: " + row.reason +
                          "\nTime: " + record::iso8601_utc(row.unix_seconds) +
                          "\nModel: " + row.model + "\nAndroid: " + row.android +
                          "\nApp: " + version_change(row.app_before, row.app_after) +
                          "\nWebView: " + version_change(row.webview_before, row.webview_after) +
                          "\nInstaller: " + row.installer_version;
    if (!row.support_log.empty()) details += "\nSupport log: " + row.support_log;
    text += ">\n      <failure" + attribute("type", task) + attribute("message", row.reason) + ">" +
            xml_text(details, false) + "</failure>\n    </testcase>\n";
  } else {
    text += "/>\n";
  }
  cases_.write(text);
}

void JunitWriter::end_suite() {
  if (!suite_.open) return;
  const std::string day = day_text(suite_.day);
  std::string timestamp = record::iso8601_utc(suite_.first_unix_seconds);
  timestamp.pop_back();  // the schema's timestamps carry no zone: UTC, without its "Z"
  const std::string name = suite_.station.empty() ? day : suite_.station + " " + day;
  out_.write("  <testsuite" + attribute("name", name) + " package=\"velmora-installer\" id=\"" +
             std::to_string(next_id_++) + "\"" +
             attribute("hostname", suite_.station.empty() ? "localhost" : suite_.station) +
             " timestamp=\"" + timestamp + "\" tests=\"" + std::to_string(suite_.tests) +
             "\" failures=\"" + std::to_string(suite_.failures) + "\" errors=\"0\" skipped=\"" +
             std::to_string(suite_.skipped) + "\" time=\"" + seconds_text(suite_.duration_ms) +
             "\">\n    <properties>\n" + property("station", suite_.station) +
             property("day", day) + property("installer.versions", suite_.installers.text()) +
             property("app.versions", suite_.apps.text()) +
             property("webview.versions", suite_.webviews.text()) +
             property("signer.digests", suite_.signers.text()) + "    </properties>\n");
  cases_.copy_to(out_);
  cases_.clear();
  out_.write("    <system-out></system-out>\n    <system-err></system-err>\n  </testsuite>\n");
  suite_.open = false;
}

void JunitWriter::finish() {
  end_suite();
  out_.write("</testsuites>\n");
}

}  // namespace velmora::report

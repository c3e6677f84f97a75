#include "report/display_row.h"

#include <cstdio>
#include <set>

#include "record/utc_time.h"

namespace velmora::report {

std::string task_label(std::string_view failed_task) {
  return failed_task.empty() ? std::string("before any task") : std::string(failed_task);
}

std::string day_text(std::uint64_t day) {
  return record::iso8601_utc(day * kSecondsPerDay).substr(0, 10);
}

std::string seconds_text(std::uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return text;
}

DisplayRow display_row(const record::InstallRecord& record) {
  DisplayRow row;
  row.unix_seconds = record.unix_seconds;
  row.station = record.station;
  row.serial = record.device.serial;
  row.port = record.port.value_or("");
  row.model = record.device.model;
  row.android = record.device.android_version;
  row.name = record.device_name;
  row.update = record.update;
  row.app_before = record.app.before.value_or("");
  row.app_after = record.app.after.value_or("");
  row.webview_before = record.webview.before.value_or("");
  row.webview_after = record.webview.after.value_or("");
  row.installer_version = record.installer_version;
  row.support_log = record.support_log.value_or("");
  if (record.packages) {
    const bool server = record.packages->kind == record::PackageOrigin::Kind::Server;
    row.packages = (server ? "server " : "folder ") + record.packages->location;
  }
  // Each digest once, in the order the installed files name them.
  std::set<std::string_view> seen;
  std::uint64_t unlisted = 0;
  for (const auto& apk : record.signers) {
    for (const std::string& digest : apk.digests) {
      if (!seen.insert(digest).second) continue;
      row.signers += (row.signers.empty() ? "" : " ") + digest;
    }
    unlisted += apk.more;
  }
  if (unlisted > 0) row.signers += " and " + std::to_string(unlisted) + " more";
  const record::RecordedTask* failed = nullptr;
  for (const auto& task : record.tasks) {
    row.duration_ms += task.duration_ms;
    if (failed == nullptr && task.outcome == "failed") failed = &task;
  }
  row.outcome = record.outcome.kind;
  if (row.outcome == Outcome::Failed && failed != nullptr) {
    row.failed_task = failed->text;
    row.diagnostic = failed->diagnostic.value_or("");
  }
  if (row.outcome == Outcome::Installed || row.outcome == Outcome::Updated) return row;
  if (record.reason) {
    row.reason = *record.reason;
  } else if (!row.diagnostic.empty()) {
    row.reason = row.diagnostic;
  } else {
    row.reason = record.error.value_or("");
  }
  return row;
}

}  // namespace velmora::report

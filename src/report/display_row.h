// One line of the install record as the report shows it: how the display ended, in one word, and
// every column the report's files carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/install_record.h"

namespace velmora::report {

// How a display's run ended, as the report counts it: the record's own outcome, its words those
// of record::kOutcomeWords.
using Outcome = record::DisplayOutcome::Kind;

// The report's view of one record line. Texts are as the record holds them (display text
// included): each writer escapes them for what reads its file.
struct DisplayRow {
  std::uint64_t unix_seconds = 0;  // when the display's run ended
  std::string station;             // the station's host name; empty for lines without one
  std::string serial;
  std::string port;  // the USB port path; empty when the line has none (network, older lines)
  std::string model;
  std::string android;
  std::string name;     // the name the run gave the display; empty for a maintenance run
  bool update = false;  // a maintenance run (--update), not an installation
  Outcome outcome = Outcome::Installed;
  std::string failed_task;  // the task that failed; empty for a failure before any task
  // Why the display was left alone, refused, stopped or failed, in words (a failed task's error
  // message); in lines of earlier versions without it, the failed task's diagnostic or the error.
  std::string reason;
  std::string diagnostic;  // the failed task's diagnostic line, as the terminal showed it
  std::string app_before;  // versions; empty where they could not be read
  std::string app_after;
  std::string webview_before;
  std::string webview_after;
  std::uint64_t duration_ms = 0;  // the tasks' time added up
  std::string packages;           // "server ADDRESS" or "folder PATH"; empty when none was reached
  // The installed packages' signer digests, each once, separated by blanks; empty while records
  // lack them.
  std::string signers;
  std::string installer_version;
  std::string support_log;  // the failure's support log; empty while records lack it
};

// Rows are counted by the UTC day their time falls on.
inline constexpr std::uint64_t kSecondsPerDay = 86400;

// The day `day` (counted from 1970-01-01) as "YYYY-MM-DD".
std::string day_text(std::uint64_t day);

// A duration in milliseconds as seconds with three decimals: "12.345".
std::string seconds_text(std::uint64_t ms);

// What the report names a failure's task by: the task's text, or "before any task" when it has
// none.
std::string task_label(std::string_view failed_task);

// The row of a record read back, its outcome the record's. Its reason is the record's reason in
// words; a line of an earlier version without one gives the failed task's diagnostic, else its
// error.
DisplayRow display_row(const record::InstallRecord& record);

}  // namespace velmora::report

// One line of the install record as the report shows it: how the display ended, in one word, and
// every column the report's files carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/install_record.h"

namespace velmora::report {

// How a display's run ended, as the report counts it.
enum class Outcome { Installed, Updated, LeftAlone, Failed };

// "installed", "updated", "left alone" or "failed".
std::string_view outcome_word(Outcome outcome);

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
  std::string reason;       // a failure's diagnostic, or why the display was left alone
  std::string app_before;   // versions; empty where they could not be read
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

// The row of a record read back, its outcome from record::record_result. A failure's reason is
// the failed task's diagnostic, else the record's error.
DisplayRow display_row(const record::InstallRecord& record);

// "YYYY-MM-DD" of the UTC day that `unix_seconds` falls on.
std::string utc_day(std::uint64_t unix_seconds);

}  // namespace velmora::report

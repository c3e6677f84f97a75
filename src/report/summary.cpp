#include "report/summary.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/text.h"
#include "record/utc_time.h"
#include "report/escape.h"

namespace velmora::report {
namespace {

// A failure's reason on the terminal list: one line, shortened.
constexpr std::size_t kListedReasonBytes = 240;

std::string shown(std::string_view text) {
  return platform::escape_for_display(text, platform::TextShape::OneLine);
}

std::string padded(std::uint64_t count, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%*llu", width, static_cast<unsigned long long>(count));
  return text;
}

// One column per bucket, each as wide as its word and two blanks before it.
std::string counts_header() {
  std::string text;
  for (const record::OutcomeWords& bucket : record::kOutcomeWords) {
    text += "  " + std::string(bucket.word);
  }
  return text + "\n";
}

std::string counts_row(const OutcomeCounts& counts, std::string_view label) {
  // Right-aligned under the header's words.
  std::string text;
  for (const record::OutcomeWords& bucket : record::kOutcomeWords) {
    text += padded(counts.count(bucket.kind), static_cast<int>(bucket.word.size()) + 2);
  }
  return text + "  " + std::string(label) + "\n";
}

std::string counts_table(const std::string& title,
                         const BoundedTally<std::string, OutcomeCounts>& tally,
                         std::string_view empty_label) {
  std::string text = "\n" + title + ":\n" + counts_header();
  for (const auto& [key, counts] : tally.counts()) {
    text += counts_row(counts, key.empty() ? empty_label : shown(key));
  }
  if (tally.others_lines() > 0) text += counts_row(tally.others(), "(all others)");
  return text;
}

}  // namespace

void OutcomeCounts::add(const OutcomeCounts& other) {
  for (std::size_t i = 0; i < by_kind.size(); ++i) by_kind[i] += other.by_kind[i];
}

std::uint64_t OutcomeCounts::total() const {
  std::uint64_t sum = 0;
  for (const std::uint64_t count : by_kind) sum += count;
  return sum;
}

void Summary::add(const DisplayRow& row) {
  if (totals.total() == 0 || row.unix_seconds < first_unix_seconds) {
    first_unix_seconds = row.unix_seconds;
  }
  last_unix_seconds = std::max(last_unix_seconds, row.unix_seconds);
  totals.add(row.outcome);
  stations.at(shortened(row.station, kKeyTextBytes)).add(row.outcome);
  models.at(shortened(row.model, kKeyTextBytes)).add(row.outcome);
  versions.at(shortened(row.installer_version, kKeyTextBytes)).add(row.outcome);
  days.at(row.unix_seconds / kSecondsPerDay).add(row.outcome);
  if (row.outcome != Outcome::Failed) return;
  ++failures.at({shortened(row.failed_task, kKeyTextBytes), shortened(row.reason, kKeyTextBytes)});
  if (last_failed.size() == kListedFailures) last_failed.pop_front();
  last_failed.push_back({row.unix_seconds, shortened(row.serial, kKeyTextBytes),
                         shortened(row.port, kKeyTextBytes), shortened(row.model, kKeyTextBytes),
                         shortened(row.failed_task, kKeyTextBytes),
                         shortened(row.reason, kKeyTextBytes)});
}

std::string summary_text(const Summary& summary, const ReadCounts& read) {
  const OutcomeCounts& totals = summary.totals;
  std::string text = "Install record report: " + std::to_string(read.files) +
                     (read.files == 1 ? " file, " : " files, ") + std::to_string(read.lines) +
                     (read.lines == 1 ? " line" : " lines");
  if (read.skipped > 0) {
    text += ", " + std::to_string(read.skipped) +
            " skipped (torn or not record lines, named on standard error)";
  }
  if (!read.since.empty()) {
    text += ", " + std::to_string(read.too_early) + " before " + read.since + " left out";
  }
  text += "\n\nDisplays handled: " + std::to_string(totals.total());
  if (totals.total() > 0) {
    text += " (" + record::iso8601_utc(summary.first_unix_seconds) + " to " +
            record::iso8601_utc(summary.last_unix_seconds) + ")";
  }
  text += "\n";
  for (const record::OutcomeWords& bucket : record::kOutcomeWords) {
    text += "  " + std::string(bucket.word) + std::string(12 - bucket.word.size(), ' ') +
            padded(totals.count(bucket.kind), 9) + "\n";
  }
  if (totals.total() == 0) return text;

  if (totals.count(Outcome::Failed) > 0) {
    // The most frequent first; ties in task and reason order.
    std::vector<std::pair<std::uint64_t, const std::pair<std::string, std::string>*>> order;
    for (const auto& [key, count] : summary.failures.counts()) order.push_back({count, &key});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    text += "\nFailures by task and reason:\n";
    for (const auto& [count, key] : order) {
      text += padded(count, 9) + "  " + shown(task_label(key->first)) + ": " + shown(key->second) +
              "\n";
    }
    if (summary.failures.others_lines() > 0) {
      text += padded(summary.failures.others(), 9) + "  (all other tasks and reasons)\n";
    }
  }
  // Records written before lines named their station say nothing of it.
  const auto& stations = summary.stations.counts();
  if (summary.stations.others_lines() > 0 || stations.size() > 1 ||
      (stations.size() == 1 && !stations.begin()->first.empty())) {
    text += counts_table("By station", summary.stations, "(station unknown)");
  }
  text += counts_table("By model", summary.models, "(model unknown)");
  text += counts_table("By installer version", summary.versions, "(version unknown)");
  if (totals.count(Outcome::Failed) > 0) {
    text += "\nFailed displays";
    if (totals.count(Outcome::Failed) > summary.last_failed.size()) {
      text += " (the last " + std::to_string(summary.last_failed.size()) + " read of " +
              std::to_string(totals.count(Outcome::Failed)) +
              "; --csv, --html or --junit list every one)";
    }
    text += ":\n";
    for (const FailedDisplay& failed : summary.last_failed) {
      text += "  " + record::iso8601_utc(failed.unix_seconds) + "  " +
              (failed.serial.empty() ? std::string("(no serial)") : shown(failed.serial)) + "  " +
              (failed.port.empty() ? std::string("-") : shown(failed.port)) + "  " +
              shown(task_label(failed.task)) + ": " +
              shown(shortened(failed.reason, kListedReasonBytes)) + "\n";
    }
  }
  return text;
}

}  // namespace velmora::report

// The report's summary, accumulated one record line at a time in memory that does not grow with
// the record: every tally keeps at most a fixed number of keys (the rest are counted together),
// and of the failed displays only the last ones read are kept for the list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "report/display_row.h"

namespace velmora::report {

// Displays by how they ended: one count per bucket of record::kOutcomeWords.
struct OutcomeCounts {
  std::array<std::uint64_t, std::size(record::kOutcomeWords)> by_kind{};

  void add(Outcome outcome) { ++by_kind[static_cast<std::size_t>(outcome)]; }
  void add(const OutcomeCounts& other);
  std::uint64_t count(Outcome outcome) const { return by_kind[static_cast<std::size_t>(outcome)]; }
  std::uint64_t total() const;
};

// Counts by key for at most `limit` distinct keys, in key order; lines of any later key are
// counted in others(), so memory stays bounded whatever the record holds.
template <class Key, class Count>
class BoundedTally {
 public:
  explicit BoundedTally(std::size_t limit) : limit_(limit) {}

  // The count for `key`, or others() when the tally is full and does not hold it.
  Count& at(const Key& key) {
    const auto found = counts_.find(key);
    if (found != counts_.end()) return found->second;
    if (counts_.size() >= limit_) {
      ++others_keys_lines_;
      return others_;
    }
    return counts_[key];
  }
  const std::map<Key, Count>& counts() const { return counts_; }
  const Count& others() const { return others_; }
  // How many lines went to others().
  std::uint64_t others_lines() const { return others_keys_lines_; }

 private:
  std::size_t limit_;
  std::map<Key, Count> counts_;
  Count others_{};
  std::uint64_t others_keys_lines_ = 0;
};

// A failed display as the summary lists it.
struct FailedDisplay {
  std::uint64_t unix_seconds = 0;
  std::string serial;
  std::string port;
  std::string model;
  std::string task;  // empty for a failure before any task
  std::string reason;
};

inline constexpr std::size_t kTallyKeys = 64;    // models, installer versions, failure kinds
inline constexpr std::size_t kTallyDays = 3660;  // ten years of days
inline constexpr std::size_t kListedFailures = 100;
inline constexpr std::size_t kKeyTextBytes = 512;  // longer texts are shortened in tallies

class Summary {
 public:
  // Counts one display.
  void add(const DisplayRow& row);

  OutcomeCounts totals;
  BoundedTally<std::pair<std::string, std::string>, std::uint64_t> failures{kTallyKeys};
  BoundedTally<std::string, OutcomeCounts> stations{kTallyKeys};  // "" for lines without one
  BoundedTally<std::string, OutcomeCounts> models{kTallyKeys};
  BoundedTally<std::string, OutcomeCounts> versions{kTallyKeys};
  BoundedTally<std::uint64_t, OutcomeCounts> days{kTallyDays};  // days since 1970-01-01, UTC
  std::deque<FailedDisplay> last_failed;  // the last kListedFailures failed displays read
  std::uint64_t first_unix_seconds = 0;   // the earliest and latest line counted
  std::uint64_t last_unix_seconds = 0;
};

// What the reading saw besides the displays, for the summary's first line.
struct ReadCounts {
  std::size_t files = 0;
  std::uint64_t lines = 0;      // every line read, skipped ones included
  std::uint64_t skipped = 0;    // torn or not record lines
  std::uint64_t too_early = 0;  // record lines before --since
  std::string since = {};       // the --since date, empty without it
};

// The summary for a terminal: counts, failures by task and reason, by station (when any line
// names one), by model, by installer version, then the failed displays kept (time, serial, port,
// task and reason). Display text is escaped for the terminal.
std::string summary_text(const Summary& summary, const ReadCounts& read);

}  // namespace velmora::report

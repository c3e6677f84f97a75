// The station's displays as the page and the JSON show them: one word per result, the counts,
// and the order (failures first). Words and buckets are record::DisplayOutcome's, so the page
// counts as the console's summary does.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "record/display_outcome.h"
#include "serve/station_view.h"

namespace velmora::serve {

// The result in words: "running" until it ends, then its outcome's word (record::kOutcomeWords).
std::string_view result_word(const DisplayState& display);

// Whether `display` ended failed, refused or stopped: shown first, with its support log.
bool is_failure(const DisplayState& display);

// The displays per outcome bucket (indexed by record::DisplayOutcome::Kind, as kOutcomeWords
// lists them), and those still running.
struct StationCounts {
  std::array<std::uint64_t, std::size(record::kOutcomeWords)> ended = {};
  std::uint64_t running = 0;
  std::uint64_t of(record::DisplayOutcome::Kind kind) const {
    return ended[static_cast<std::size_t>(kind)];
  }
};

StationCounts count_displays(const std::vector<DisplayState>& displays);

// A count's key in the JSON and the page: its word with blanks as underscores ("left_alone").
std::string count_key(std::string_view word);

// The displays in the order shown: failures first (failed, refused, stopped), then those
// running, then the rest; the station's order kept within each. Points into `displays`.
std::vector<const DisplayState*> shown_order(const std::vector<DisplayState>& displays);

// The name a support log is served under, /logs/NAME: the last component of its path (either
// separator). Empty for an empty path or one ending in a separator.
std::string_view log_name(std::string_view path);

}  // namespace velmora::serve

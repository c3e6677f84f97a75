// The station's displays as the page and the JSON show them: one word per result, the counts,
// and the order (failures first).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "serve/station_view.h"

namespace velmora::serve {

// The column a display is counted in.
enum class Tally { Installed, Updated, LeftAlone, Failed, Running };

// Where `display` is counted: running until it ends; an installed maintenance run is updated;
// stopped, refused and aborted displays count as failed (their status fails the run).
Tally tally(const DisplayState& display);

// The result in words: "running", "installed", "updated", "failed", "stopped", "left alone",
// "refused" or "aborted". The one place a display's end becomes text.
std::string_view result_word(const DisplayState& display);

struct StationCounts {
  std::uint64_t installed = 0;
  std::uint64_t updated = 0;
  std::uint64_t left_alone = 0;
  std::uint64_t failed = 0;
  std::uint64_t running = 0;
};

StationCounts count_displays(const std::vector<DisplayState>& displays);

// The displays in the order shown: those counted as failed first, then those running, then the
// rest; the station's order kept within each. Points into `displays`.
std::vector<const DisplayState*> shown_order(const std::vector<DisplayState>& displays);

// The name a support log is served under, /logs/NAME: the last component of its path (either
// separator). Empty for an empty path or one ending in a separator.
std::string_view log_name(std::string_view path);

}  // namespace velmora::serve

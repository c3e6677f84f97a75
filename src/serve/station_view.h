// What the server shows of a station: a copy of its displays' state, taken from the station
// through one small interface, so the server never holds the station's lock while it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/display_outcome.h"

namespace velmora::serve {

// One display as the station knows it now. Texts are raw, as the display or the run gave them:
// the server escapes each for what it writes.
struct DisplayState {
  std::string serial = {};
  std::string port = {};            // the USB port path; empty when the server gave none
  std::string model = {};           // empty until identified
  std::string task = {};            // the task under way, or the last one reached once it ended
  std::optional<int> percent = {};  // 0..100 of a transfer under way; absent when none
  std::uint64_t elapsed_ms = 0;     // since the station took the display
  std::optional<record::DisplayOutcome> end = {};  // how it ended; absent while running
  std::string reason = {};       // why it failed or was left alone, as the console says it
  std::string support_log = {};  // the path of its support log; empty when none was written
};

// The station at one moment.
struct StationSnapshot {
  std::vector<DisplayState> displays = {};
  std::string record_file = {};  // the path of the station's record file; empty when it keeps none
  // Support logs the station knows beyond its displays' rows (earlier displays of the run).
  std::vector<std::string> support_logs = {};
};

// Implemented by the station. Called on the server's thread, a few times a second while anyone
// watches and once per request.
class StationView {
 public:
  virtual ~StationView() = default;
  // A copy of the station's state, taken under its lock and released before returning; never
  // waits for a display's work.
  virtual StationSnapshot snapshot() const = 0;
};

}  // namespace velmora::serve

// The station's state as JSON, for scripts (/status.json) and for the page's live updates.
#pragma once

#include <string>

#include "serve/station_view.h"

namespace velmora::serve {

// One line of JSON: {"counts":{"installed","updated","left_alone","failed","running"},
// "displays":[{"serial","port","model","task","percent","elapsed_s","result","failure","reason",
// "support_log"}]}, displays in shown_order. "percent" is null without a transfer under way,
// "support_log" the log's address (/logs/NAME) or null; "failure" is true for a display counted as
// failed. Every text goes through report::json_text, so a display's bytes stay data.
std::string status_json(const StationSnapshot& snapshot);

// The address a support log is served at: "/logs/" and its name percent-encoded; empty when the
// path names no file.
std::string log_address(std::string_view path);

}  // namespace velmora::serve

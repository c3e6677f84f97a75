#include "serve/status_json.h"

#include <algorithm>

#include "report/escape.h"
#include "serve/http_request.h"
#include "serve/station_rows.h"

namespace velmora::serve {
namespace {

std::string quoted(std::string_view text) {
  return "\"" + report::json_text(text) + "\"";
}

// Seconds with one decimal: the page shows tenths.
std::string seconds(std::uint64_t ms) {
  return std::to_string(ms / 1000) + "." + std::to_string(ms / 100 % 10);
}

}  // namespace

std::string log_address(std::string_view path) {
  const std::string_view name = log_name(path);
  return name.empty() ? std::string() : "/logs/" + percent_encoded(name);
}

std::string status_json(const StationSnapshot& snapshot) {
  const StationCounts counts = count_displays(snapshot.displays);
  std::string out = "{\"counts\":{";
  for (const record::OutcomeWords& words : record::kOutcomeWords) {
    out += "\"" + count_key(words.word) + "\":" + std::to_string(counts.of(words.kind)) + ",";
  }
  out += "\"running\":" + std::to_string(counts.running) + "},\"displays\":[";
  bool first = true;
  for (const DisplayState* display : shown_order(snapshot.displays)) {
    if (!first) out += ',';
    first = false;
    const std::string log = log_address(display->support_log);
    out += "{\"serial\":" + quoted(display->serial) + ",\"port\":" + quoted(display->port) +
           ",\"model\":" + quoted(display->model) + ",\"task\":" + quoted(display->task) +
           ",\"percent\":" +
           (display->percent ? std::to_string(std::clamp(*display->percent, 0, 100))
                             : std::string("null")) +
           ",\"elapsed_s\":" + seconds(display->elapsed_ms) +
           ",\"result\":" + quoted(result_word(*display)) +
           ",\"failure\":" + (is_failure(*display) ? "true" : "false") +
           ",\"reason\":" + quoted(display->reason) +
           ",\"support_log\":" + (log.empty() ? std::string("null") : quoted(log)) + "}";
  }
  out += "]}";
  return out;
}

}  // namespace velmora::serve

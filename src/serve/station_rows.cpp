#include "serve/station_rows.h"

#include <string>

namespace velmora::serve {

using Kind = record::DisplayOutcome::Kind;

std::string_view result_word(const DisplayState& display) {
  return display.end ? display.end->word() : std::string_view("running");
}

bool is_failure(const DisplayState& display) {
  if (!display.end) return false;
  const Kind kind = display.end->bucket();
  return kind == Kind::Failed || kind == Kind::Refused || kind == Kind::Stopped;
}

StationCounts count_displays(const std::vector<DisplayState>& displays) {
  StationCounts counts;
  for (const DisplayState& display : displays) {
    if (display.end) {
      ++counts.ended[static_cast<std::size_t>(display.end->bucket())];
    } else {
      ++counts.running;
    }
  }
  return counts;
}

std::string count_key(std::string_view word) {
  std::string key(word);
  for (char& c : key) {
    if (c == ' ') c = '_';
  }
  return key;
}

std::vector<const DisplayState*> shown_order(const std::vector<DisplayState>& displays) {
  std::vector<const DisplayState*> order;
  order.reserve(displays.size());
  for (const Kind kind : {Kind::Failed, Kind::Refused, Kind::Stopped}) {
    for (const DisplayState& display : displays) {
      if (display.end && display.end->bucket() == kind) order.push_back(&display);
    }
  }
  for (const DisplayState& display : displays) {
    if (!display.end) order.push_back(&display);
  }
  for (const DisplayState& display : displays) {
    if (display.end && !is_failure(display)) order.push_back(&display);
  }
  return order;
}

std::string_view log_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace velmora::serve

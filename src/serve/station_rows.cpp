#include "serve/station_rows.h"

namespace velmora::serve {

using Kind = fleet::DisplayEnd::Kind;

Tally tally(const DisplayState& display) {
  if (!display.end) return Tally::Running;
  switch (*display.end) {
    case Kind::Installed:
      return display.update ? Tally::Updated : Tally::Installed;
    case Kind::LeftAlone:
      return Tally::LeftAlone;
    case Kind::Failed:
    case Kind::Stopped:
    case Kind::Refused:
      return Tally::Failed;
    case Kind::Updated:
      return Tally::Updated;
  }
  return Tally::Failed;
}

std::string_view result_word(const DisplayState& display) {
  if (!display.end) return "running";
  switch (*display.end) {
    case Kind::Installed:
      return display.update ? "updated" : "installed";
    case Kind::Failed:
      return "failed";
    case Kind::Stopped:
      return "stopped";
    case Kind::LeftAlone:
      return "left alone";
    case Kind::Refused:
      return "refused";
    case Kind::Updated:
      return "updated";
  }
  return "failed";
}

StationCounts count_displays(const std::vector<DisplayState>& displays) {
  StationCounts counts;
  for (const DisplayState& display : displays) {
    switch (tally(display)) {
      case Tally::Installed:
        ++counts.installed;
        break;
      case Tally::Updated:
        ++counts.updated;
        break;
      case Tally::LeftAlone:
        ++counts.left_alone;
        break;
      case Tally::Failed:
        ++counts.failed;
        break;
      case Tally::Running:
        ++counts.running;
        break;
    }
  }
  return counts;
}

std::vector<const DisplayState*> shown_order(const std::vector<DisplayState>& displays) {
  std::vector<const DisplayState*> order;
  order.reserve(displays.size());
  for (const Tally first : {Tally::Failed, Tally::Running}) {
    for (const DisplayState& display : displays) {
      if (tally(display) == first) order.push_back(&display);
    }
  }
  for (const DisplayState& display : displays) {
    const Tally t = tally(display);
    if (t != Tally::Failed && t != Tally::Running) order.push_back(&display);
  }
  return order;
}

std::string_view log_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace velmora::serve

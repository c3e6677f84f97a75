#include "fleet/summary.h"

#include <map>

#include "term/device_rows.h"
#include "term/style.h"

namespace velmora::fleet {
namespace {

constexpr term::Style kGreen{term::Color::Green, term::Attribute::None};

using Kind = DisplayEnd::Kind;

// What the line says after the serial and the model.
std::string result_text(const DisplayEnd& end, bool colors) {
  switch (end.kind) {
    case Kind::Installed:
    case Kind::Updated:
      return term::paint(end.changes.empty() ? "done" : "done: " + term::one_line(end.changes),
                         kGreen, colors);
    case Kind::Failed:
    case Kind::Refused: {
      std::string text = std::string(end.outcome().word()) + ": ";
      if (!end.task.empty()) text += term::one_line(end.task) + ": ";
      text += term::one_line(end.reason);
      // Last, so that the line reads as before up to it.
      if (!end.support_log.empty())
        text += " (support log: " + term::one_line(end.support_log) + ")";
      return term::paint(text, term::kRed, colors);
    }
    case Kind::Stopped:
      return term::paint(end.task.empty() ? "stopped before its first task"
                                          : "stopped after " + term::one_line(end.task),
                         term::kYellow, colors);
    case Kind::LeftAlone:
      break;
  }
  return term::paint("left alone: " + term::one_line(end.reason), term::kYellow, colors);
}

}  // namespace

std::string render_summary(const std::vector<DisplayEnd>& ends, bool colors) {
  std::map<Kind, std::size_t> counts;
  std::vector<term::DeviceRow> rows;
  for (const DisplayEnd& end : ends) {
    rows.push_back(
        {display_label(end.serial, end.port, end.transport_id), end.model, {}, {}, {}, {}});
    ++counts[end.outcome().bucket()];
  }
  const term::RowLayout layout = term::row_layout(rows);
  std::string out = term::paint("Summary:", term::kBold, colors);
  for (const record::OutcomeWords& bucket : record::kOutcomeWords) {
    out += (bucket.kind == record::kOutcomeWords[0].kind ? " " : ", ") +
           std::to_string(counts[bucket.kind]) + " " + std::string(bucket.word);
  }
  out += "\n";
  for (const DisplayEnd& end : ends) {
    out += term::summary_line_start(display_label(end.serial, end.port, end.transport_id),
                                    end.model, layout) +
           result_text(end, colors) + "\n";
  }
  return out;
}

}  // namespace velmora::fleet

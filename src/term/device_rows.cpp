#include "term/device_rows.h"

#include <algorithm>

#include "platform/text.h"
#include "term/progress_format.h"
#include "term/style.h"

namespace velmora::term {
namespace {

constexpr std::size_t kMaxFieldWidth = 24;
constexpr std::string_view kGap = "  ";
constexpr Style kGreen{Color::Green, Attribute::None};

// A display's text shown on one line, nothing in it interpreted.
std::string printable(std::string_view text) {
  return platform::escape_for_display(text);
}

// `text` cut or padded with blanks to exactly `width` columns.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(truncate_to_width(printable(text), width));
  out.append(width - display_width(out), ' ');
  return out;
}

// `text` padded with blanks to at least `width` columns, never cut.
std::string padded_whole(std::string_view text, std::size_t width) {
  std::string out = printable(text);
  const std::size_t used = display_width(out);
  if (used < width) out.append(width - used, ' ');
  return out;
}

std::string transfer_text(const DeviceRow& row) {
  if (!row.transfer_done) return {};
  if (!row.transfer_total) return format_bytes(*row.transfer_done);
  const std::uint64_t total = *row.transfer_total;
  const std::uint64_t done = std::min(*row.transfer_done, total);
  const auto percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
  return std::to_string(percent) + "%";
}

}  // namespace

RowLayout row_layout(const std::vector<DeviceRow>& rows) {
  RowLayout layout;
  bool links_differ = false;
  for (const DeviceRow& row : rows) {
    layout.serial_width = std::max(layout.serial_width, display_width(printable(row.serial)));
    layout.model_width = std::max(layout.model_width, display_width(printable(row.model)));
    layout.link_width = std::max(layout.link_width, display_width(printable(row.link)));
    links_differ = links_differ || row.link != rows.front().link;
  }
  layout.serial_width = std::min(layout.serial_width, kMaxFieldWidth);
  layout.model_width = std::min(layout.model_width, kMaxFieldWidth);
  layout.link_width = links_differ ? std::min(layout.link_width, kMaxFieldWidth) : 0;
  return layout;
}

std::string render_device_row(const DeviceRow& row, const RowLayout& layout, std::string_view frame,
                              std::size_t width, bool colors) {
  std::string head = padded(row.serial, layout.serial_width);
  head += kGap;
  head += paint(padded(row.model, layout.model_width), kBold, colors);
  head += kGap;
  if (layout.link_width > 0) {
    head += paint(padded(row.link, layout.link_width), kDim, colors);
    head += kGap;
  }
  switch (row.state) {
    case DeviceRow::State::Waiting:
      return fit_to_width(head + paint("waiting", kDim, colors), width, colors);
    case DeviceRow::State::Done:
      return fit_to_width(head + paint("done", kGreen, colors), width, colors);
    case DeviceRow::State::Failed:
      return fit_to_width(head + paint("failed: " + printable(row.task), kRed, colors), width,
                          colors);
    case DeviceRow::State::Stopped:
      return fit_to_width(head + paint("stopped", kYellow, colors), width, colors);
    case DeviceRow::State::Running:
      break;
  }
  head += frame;
  head += ' ';
  const std::string transfer = transfer_text(row);
  const std::string tail = transfer.empty() ? "" : std::string(kGap) + transfer;
  const std::size_t used = display_width(head) + display_width(tail);
  const std::string task = printable(row.task);
  if (used > width) return fit_to_width(head + task + tail, width, colors);
  return head + std::string(truncate_to_width(task, width - used)) + tail;
}

std::string plain_task_line(std::string_view serial, std::string_view text) {
  return printable(serial) + ": " + printable(text);
}

std::string one_line(std::string_view text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return platform::escape_for_display(out);
}

std::string summary_line_start(std::string_view serial, std::string_view model,
                               const RowLayout& layout) {
  return "  " + padded_whole(serial, layout.serial_width) + std::string(kGap) +
         padded_whole(model, layout.model_width) + std::string(kGap);
}

}  // namespace velmora::term

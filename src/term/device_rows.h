// The text of the several-device screen: one row per device, the plain line that stands for a
// finished task off a terminal, and the start of a summary line. Pure functions, tested without a
// terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::term {

// What one device's row shows.
struct DeviceRow {
  enum class State { Waiting, Running, Done, Failed, Stopped };

  std::string serial;
  std::string model;
  State state = State::Waiting;
  // Running: the current task's text; Failed: the task that failed.
  std::string task;
  // Running: the bytes of the transfer under way, and its total when known.
  std::optional<std::uint64_t> transfer_done;
  std::optional<std::uint64_t> transfer_total;
  // The link whose transfer slots the device takes turns on ("hub 1-1"); empty when not known.
  std::string link = {};
};

// The column widths shared by every row, so that the fields line up.
struct RowLayout {
  std::size_t serial_width = 0;
  std::size_t model_width = 0;
  std::size_t link_width = 0;  // 0: no link column
};

// Returns the widths that fit the widest serial and model of `rows`, each at most 24 columns, and
// a link column as wide as the widest link (at most 24) only when the rows name more than one
// link: with one, it would say the same on every row.
RowLayout row_layout(const std::vector<DeviceRow>& rows);

// Returns the row, at most `width` columns wide: the serial, the model and, with a link column,
// the link, each padded to the layout's widths with two blanks after it, then by state: "waiting"
// (dim); the spinner frame, the task text and, during a transfer, two blanks and its percent
// ("42%"; without a total the bytes done); a green "done"; a red "failed: " and the task; a yellow
// "stopped". A long task text is cut so that the percent stays. Every text is shown through
// platform::escape_for_display. Styles only when `colors`.
std::string render_device_row(const DeviceRow& row, const RowLayout& layout, std::string_view frame,
                              std::size_t width, bool colors);

// The plain line for a task that ended (no styles, no escape sequences): "SERIAL: TEXT", both
// escaped.
std::string plain_task_line(std::string_view serial, std::string_view text);

// Returns `text` on one line: each run of line breaks, tabs and other ASCII white space becomes
// one blank, the ends are trimmed, and what is left is escaped as platform::escape_for_display
// does (so other controls, C1 and bidi controls show visibly).
std::string one_line(std::string_view text);

// The start of a summary line: two blanks, then the serial and the model each padded (never cut)
// to the layout's widths and followed by two blanks, both escaped as in the rows.
std::string summary_line_start(std::string_view serial, std::string_view model,
                               const RowLayout& layout);

}  // namespace velmora::term

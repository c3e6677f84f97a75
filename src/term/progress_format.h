// The text of progress lines: spinner frames, byte counts, times and the byte bar's layout.
// Pure functions, so that every field's format is tested without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::term {

// Number of animated spinner frames; the sequence has one more, the blank final frame.
inline constexpr std::size_t kSpinnerCycle = 29;

// Returns the animated frame for tick `tick` (cycling through the kSpinnerCycle frames).
std::string_view spinner_frame(std::size_t tick);

// The frame shown once a line is finished: a blank.
inline constexpr std::string_view kFinalSpinnerFrame = " ";

// Returns prefix, blank, frame, blank, message, cut to `width` columns. The message is shown
// through platform::escape_for_display, so the line never spans two rows and nothing in it acts.
std::string render_spinner_line(std::string_view prefix, std::string_view frame,
                                std::string_view message, std::size_t width);

// Returns `bytes` in powers of 1024: below 1024 as "N B", above with two decimals and the unit,
// e.g. "1.50 KiB", "64.00 MiB", "3.25 GiB" (KiB, MiB, GiB, TiB, PiB, EiB). The unit is chosen so
// that the rounded number stays below 1024.
std::string format_bytes(std::uint64_t bytes);

// Returns `seconds` as "hh:mm:ss" (hours grow past two digits when needed).
std::string format_elapsed(std::uint64_t seconds);

// Returns `seconds` with exactly one digit after the point and "s", e.g. "12.5s"; negative or
// not-a-number values read as "0.0s".
std::string format_remaining(double seconds);

// Estimates the seconds left from the average rate so far; 0 when nothing has moved yet or
// the transfer is complete.
double estimate_remaining(std::uint64_t done, std::uint64_t total, double elapsed_seconds);

// What one drawing of a byte bar shows.
struct BarSnapshot {
  std::string_view frame;
  std::uint64_t elapsed_seconds = 0;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;  // nullopt: the length is unknown
  double remaining_seconds = 0;
};

// Returns the byte bar line for a terminal `width` columns wide:
//   frame [hh:mm:ss] [█████░░░░░] done/total (12.5s)
// with the frame green and the bar's done part cyan, the rest blue when `colors`. The bar takes
// the columns the other fields leave (none when they leave none); the line is cut to `width`.
// Without a total: frame [hh:mm:ss] done (no bar, total or remaining time).
std::string render_bar_line(std::size_t width, const BarSnapshot& bar, bool colors);

// Returns the plain line a finished spinner line leaves in a log: prefix, blank, the final frame,
// blank, message, whole (not cut to a width), escaped as in render_spinner_line.
std::string render_plain_spinner_line(std::string_view prefix, std::string_view message);

// Returns the plain line of a byte bar for a log: "[hh:mm:ss] done/total", or "[hh:mm:ss] done"
// without a total. No frame, bar, colours or remaining time.
std::string render_plain_bar_line(const BarSnapshot& bar);

}  // namespace velmora::term

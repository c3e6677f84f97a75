/*
 * Turns the state of a spinner or transfer into the text of one line; nothing is written and no
 * state is kept between calls. Spinner lines join prefix, frame and escaped message, then cut the
 * result. Bar lines come from a BarSnapshot by way of the byte and time formatters, and the bar
 * fills the columns left over. The plain renderers reuse the same parts for logs.
 */
#include "term/progress_format.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "platform/text.h"
#include "term/style.h"

namespace velmora::term {
namespace {

// A list shorter than kSpinnerCycle would still compile and leave empty frames at its end, so
// change both together.
constexpr std::array<std::string_view, kSpinnerCycle> kFrames = {
    "⠁", "⠁", "⠉", "⠙", "⠚", "⠒", "⠂", "⠂", "⠒", "⠲", "⠴", "⠤", "⠄", "⠄", "⠤",
    "⠠", "⠠", "⠤", "⠦", "⠖", "⠒", "⠐", "⠐", "⠒", "⠓", "⠋", "⠉", "⠈", "⠈",
};

constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
constexpr std::string_view kDone = "█";
constexpr std::string_view kLeft = "░";

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace

std::string_view spinner_frame(std::size_t tick) {
  return kFrames[tick % kSpinnerCycle];
}

std::string render_spinner_line(std::string_view prefix, std::string_view frame,
                                std::string_view message, std::size_t width) {
  std::string line;
  line.reserve(prefix.size() + frame.size() + message.size() + 2);
  line += prefix;
  line += ' ';
  line += frame;
  line += ' ';
  // Messages quote displays (version names, outputs): shown, never interpreted.
  line += platform::escape_for_display(message);
  // Cut after escaping, so that the width counts what is shown: a line break in the message takes
  // two columns.
  return std::string(truncate_to_width(line, width));
}

std::string format_bytes(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // 1048575 bytes give 1023.999 KiB, which would print as 1024.00, so the loop divides once more:
  // 1.00 MiB. It stops at EiB, the last unit.
  value /= 1024.0;
  // Move up while the two-decimal rendering would read 1024.00 or more.
  while (unit + 1 < std::size(kUnits) && std::round(value * 100.0) >= 1024.0 * 100.0) {
    value /= 1024.0;
    ++unit;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f ", value);
  return std::string(buffer) + std::string(kUnits[unit]);
}

std::string format_elapsed(std::uint64_t seconds) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%02llu:%02llu:%02llu",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60));
  return buffer;
}

std::string format_remaining(double seconds) {
  // Negated because NaN compares false with everything and so becomes 0 too.
  if (!(seconds > 0)) seconds = 0;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.1fs", seconds);
  return buffer;
}

double estimate_remaining(std::uint64_t done, std::uint64_t total, double elapsed_seconds) {
  // The test against total also keeps the unsigned total - done from wrapping. 25 of 100 bytes in
  // 5 seconds is 5 per second, so 75 / 5 = 15 seconds remain.
  if (done == 0 || done >= total || !(elapsed_seconds > 0)) return 0;
  const double rate = static_cast<double>(done) / elapsed_seconds;
  return static_cast<double>(total - done) / rate;
}

std::string render_bar_line(std::size_t width, const BarSnapshot& bar, bool colors) {
  const Style green{Color::Green, Attribute::None};
  const Style cyan{Color::Cyan, Attribute::None};
  const Style blue{Color::Blue, Attribute::None};

  std::string head = paint(bar.frame, green, colors);
  head += " [";
  head += format_elapsed(bar.elapsed_seconds);
  head += "]";
  if (!bar.total) return fit_to_width(head + " " + format_bytes(bar.done), width, colors);

  const std::uint64_t total = *bar.total;
  const std::string tail = " " + format_bytes(bar.done) + "/" + format_bytes(total) + " (" +
                           format_remaining(bar.remaining_seconds) + ")";
  // Measured in columns, not bytes: the colour codes in head take up none.
  const std::size_t fixed = display_width(head) + 2 + 1 + display_width(tail);  // " [" "]"
  const std::size_t bar_width = width > fixed ? width - fixed : 0;
  // Starts full, which covers done past total and a total of 0, so the division never sees 0. At
  // 1.5 of 4 MiB, 16 columns give 6 filled.
  std::size_t filled = bar_width;
  if (bar.done < total) {
    filled = static_cast<std::size_t>(static_cast<long double>(bar_width) * bar.done / total);
  }

  std::string line = head + " [";
  if (filled > 0) line += paint(repeat(kDone, filled), cyan, colors);
  if (bar_width > filled) line += paint(repeat(kLeft, bar_width - filled), blue, colors);
  line += "]";
  line += tail;
  return fit_to_width(line, width, colors);
}

std::string render_plain_spinner_line(std::string_view prefix, std::string_view message) {
  return render_spinner_line(prefix, kFinalSpinnerFrame, message, std::string::npos);
}

std::string render_plain_bar_line(const BarSnapshot& bar) {
  std::string line = "[" + format_elapsed(bar.elapsed_seconds) + "] " + format_bytes(bar.done);
  if (bar.total) line += "/" + format_bytes(*bar.total);
  return line;
}

}  // namespace velmora::term

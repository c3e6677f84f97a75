// Progress display on standard error: spinner lines with a steady tick, and byte bars.
// Nothing is drawn when standard error is not a terminal. At most one line is active at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::term {

// One console line: prefix, blank, spinner frame, blank, message (cut to the terminal width).
// A background ticker advances the frame every 100 ms until the line is finished; redraws are
// limited to 20 per second. All members are safe to call while the ticker runs.
class SpinnerLine {
 public:
  // Draws the line at once with `prefix` and an empty message and starts the ticker.
  explicit SpinnerLine(std::string prefix);
  // Stops the ticker; a line still in progress is left as it is.
  ~SpinnerLine();
  SpinnerLine(const SpinnerLine&) = delete;
  SpinnerLine& operator=(const SpinnerLine&) = delete;

  // Replaces the message; ignored once the line is finished.
  void set_message(std::string_view message);
  // Ends the line with the final frame (a blank) and `message`; the line stays on screen.
  void finish_with_message(std::string_view message);
  // Ends the line like finish_with_message (a failed piece of work).
  void abandon_with_message(std::string_view message);
  // Ends the line and removes it from the screen.
  void finish_and_clear();
  // True once the line has been finished, abandoned or cleared.
  bool is_finished() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A transfer bar: green spinner frame, [elapsed hh:mm:ss], [bar], done/total in binary units,
// (remaining time as "12.5s"). Redrawn as progress is reported, at most 20 times a second.
class ByteBar {
 public:
  // Draws nothing until the first update; `length` is the total in bytes.
  explicit ByteBar(std::uint64_t length);
  ~ByteBar();
  ByteBar(const ByteBar&) = delete;
  ByteBar& operator=(const ByteBar&) = delete;

  // Sets the total in bytes.
  void set_length(std::uint64_t length);
  // The total is not known: the bar shows the bytes done without a total or remaining time.
  void set_unknown_length();
  // Advances the bar by `delta` bytes.
  void inc(std::uint64_t delta);
  // Bytes reported so far.
  std::uint64_t position() const;
  // Ends the bar and removes its line from the screen.
  void finish_and_clear();
  // Ends the bar and leaves it on screen as it is.
  void abandon();
  // True once finished or abandoned.
  bool is_finished() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::term

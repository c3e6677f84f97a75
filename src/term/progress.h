// Progress display: spinner lines and byte bars, as interfaces that a progress sink hands out, and
// the console sink that draws them on standard error. On a terminal a line is animated in place;
// with TERM=dumb, or off a terminal once plain progress is asked for (progress_mode.h), each
// prints one plain line when it ends; otherwise nothing is shown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::term {

// One line of progress for a piece of work: a prefix, a spinner and a message. All members are
// safe to call from several threads.
class SpinnerLine {
 public:
  virtual ~SpinnerLine() = default;

  // Replaces the message; ignored once the line is finished.
  virtual void set_message(std::string_view message) = 0;
  // Ends the line with the final frame (a blank) and `message`; the line stays.
  virtual void finish_with_message(std::string_view message) = 0;
  // Ends the line like finish_with_message (a failed piece of work).
  virtual void abandon_with_message(std::string_view message) = 0;
  // Ends the line and removes it.
  virtual void finish_and_clear() = 0;
  // True once the line has been finished, abandoned or cleared.
  virtual bool is_finished() const = 0;
};

// Progress of a transfer in bytes. All members are safe to call from several threads.
class ByteBar {
 public:
  virtual ~ByteBar() = default;

  // Sets the total in bytes.
  virtual void set_length(std::uint64_t length) = 0;
  // The total is not known: the bar shows the bytes done without a total or remaining time.
  virtual void set_unknown_length() = 0;
  // Advances the bar by `delta` bytes.
  virtual void inc(std::uint64_t delta) = 0;
  // Bytes reported so far.
  virtual std::uint64_t position() const = 0;
  // Ends the bar and removes it.
  virtual void finish_and_clear() = 0;
  // Ends the bar and leaves it as it is.
  virtual void abandon() = 0;
  // True once finished or abandoned.
  virtual bool is_finished() const = 0;
};

// Where progress goes: today's single console line, or another display (a device's row).
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;

  // Returns a new line with `prefix` and an empty message, shown at once; the caller owns it.
  virtual std::unique_ptr<SpinnerLine> spinner_line(std::string prefix) = 0;
  // Returns a new bar of `length` bytes, shown from its first update; the caller owns it.
  virtual std::unique_ptr<ByteBar> byte_bar(std::uint64_t length) = 0;
};

// Returns the sink that draws on standard error (the classes below); it lives as long as the
// process.
ProgressSink& console_progress();

// The console line: prefix, blank, spinner frame, blank, message (cut to the terminal width).
// A background ticker advances the frame every 100 ms until the line is finished; redraws are
// limited to 20 per second. At most one console line is active at a time.
class ConsoleSpinnerLine final : public SpinnerLine {
 public:
  // Draws the line at once with `prefix` and an empty message and starts the ticker.
  explicit ConsoleSpinnerLine(std::string prefix);
  // Stops the ticker; a line still in progress is left as it is.
  ~ConsoleSpinnerLine() override;
  ConsoleSpinnerLine(const ConsoleSpinnerLine&) = delete;
  ConsoleSpinnerLine& operator=(const ConsoleSpinnerLine&) = delete;

  void set_message(std::string_view message) override;
  void finish_with_message(std::string_view message) override;
  void abandon_with_message(std::string_view message) override;
  void finish_and_clear() override;
  bool is_finished() const override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The console transfer bar: green spinner frame, [elapsed hh:mm:ss], [bar], done/total in binary
// units, (remaining time as "12.5s"). Redrawn as progress is reported, at most 20 times a second,
// and from its first update on by a ticker every 100 ms, so that frame and elapsed time keep
// moving while no bytes arrive. As a plain line it reads "[hh:mm:ss] done/total".
class ConsoleByteBar final : public ByteBar {
 public:
  // Draws nothing until the first update; `length` is the total in bytes.
  explicit ConsoleByteBar(std::uint64_t length);
  // Stops the ticker; a bar still in progress is left as it is.
  ~ConsoleByteBar() override;
  ConsoleByteBar(const ConsoleByteBar&) = delete;
  ConsoleByteBar& operator=(const ConsoleByteBar&) = delete;

  void set_length(std::uint64_t length) override;
  void set_unknown_length() override;
  void inc(std::uint64_t delta) override;
  std::uint64_t position() const override;
  void finish_and_clear() override;
  // Shows where the transfer stopped: on a terminal the bar stays as it is; as a plain line.
  void abandon() override;
  bool is_finished() const override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::term

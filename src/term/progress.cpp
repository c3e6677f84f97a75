#include "term/progress.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/console.h"
#include "term/progress_format.h"
#include "term/progress_mode.h"
#include "term/style.h"

namespace velmora::term {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(100);
// 20 redraws per second at most.
constexpr auto kMinRedrawGap = std::chrono::milliseconds(50);
// Back to the start of the line and clear it, so each drawing overwrites the last.
constexpr std::string_view kRewriteLine = "\r\x1b[2K";

std::size_t columns() {
  return screen_columns(platform::Stream::Err);
}

void draw(std::string_view line, std::string_view after = {}) {
  std::string out(kRewriteLine);
  out += line;
  out += after;
  platform::write(platform::Stream::Err, out);
}

void print_plain(std::string line) {
  line += '\n';
  platform::write(platform::Stream::Err, line);
}

// The background thread of one line or bar: calls `on_tick` under `mutex` every kTick until
// `finished` is set and `wake` is notified.
template <class OnTick>
void tick_until_finished(std::mutex& mutex, std::condition_variable& wake, const bool& finished,
                         OnTick on_tick) {
  std::unique_lock lock(mutex);
  auto next = Clock::now() + kTick;
  while (!wake.wait_until(lock, next, [&] { return finished; })) {
    on_tick();
    next += kTick;
    if (next < Clock::now()) next = Clock::now() + kTick;
  }
}

// Wakes a ticker whose line was marked finished (under its lock) and waits for it to end.
void join_ticker(std::condition_variable& wake, std::thread stopped) {
  wake.notify_all();
  if (stopped.joinable()) stopped.join();
}

// Marks the line finished and waits for its ticker to end. Caller does not hold `mutex`.
void stop_ticker(std::mutex& mutex, std::condition_variable& wake, bool& finished,
                 std::thread& ticker) {
  std::thread stopped;
  {
    std::lock_guard lock(mutex);
    finished = true;
    stopped = std::move(ticker);
  }
  join_ticker(wake, std::move(stopped));
}

class ConsoleSink final : public ProgressSink {
 public:
  std::unique_ptr<SpinnerLine> spinner_line(std::string prefix) override {
    return std::make_unique<ConsoleSpinnerLine>(std::move(prefix));
  }
  std::unique_ptr<ByteBar> byte_bar(std::uint64_t length) override {
    return std::make_unique<ConsoleByteBar>(length);
  }
};

}  // namespace

ProgressSink& console_progress() {
  static ConsoleSink sink;
  return sink;
}

struct ConsoleSpinnerLine::State {
  mutable std::mutex mutex;
  std::condition_variable wake;
  const ProgressMode mode = progress_mode();
  std::string prefix;
  std::string message;
  std::size_t tick = 0;
  bool finished = false;
  Clock::time_point last_draw{};
  std::thread ticker;

  // Draws the animated line unless the last drawing is too recent. Caller holds the mutex.
  void redraw(bool force) {
    if (mode != ProgressMode::Animated || finished) return;
    const auto now = Clock::now();
    if (!force && now - last_draw < kMinRedrawGap) return;
    last_draw = now;
    draw(render_spinner_line(prefix, spinner_frame(tick), message, columns()));
  }

  // Ends the line, leaving it with the final frame and `final_message`, or removing it (nullopt),
  // and stops the ticker.
  void end(std::optional<std::string_view> final_message) {
    std::thread stopped;
    {
      std::lock_guard lock(mutex);
      if (finished) return;
      if (final_message) message = *final_message;
      if (mode == ProgressMode::Animated) {
        if (final_message) {
          draw(render_spinner_line(prefix, kFinalSpinnerFrame, message, columns()), "\n");
        } else {
          draw({});
        }
      } else if (mode == ProgressMode::Plain && final_message) {
        print_plain(render_plain_spinner_line(prefix, message));
      }
      finished = true;
      stopped = std::move(ticker);
    }
    join_ticker(wake, std::move(stopped));
  }
};

ConsoleSpinnerLine::ConsoleSpinnerLine(std::string prefix) : state_(std::make_shared<State>()) {
  state_->prefix = std::move(prefix);
  if (state_->mode != ProgressMode::Animated) return;
  std::lock_guard lock(state_->mutex);
  state_->redraw(true);
  state_->ticker = std::thread([state = state_.get()] {
    tick_until_finished(state->mutex, state->wake, state->finished, [state] {
      ++state->tick;
      state->redraw(false);
    });
  });
}

ConsoleSpinnerLine::~ConsoleSpinnerLine() {
  stop_ticker(state_->mutex, state_->wake, state_->finished, state_->ticker);
}

void ConsoleSpinnerLine::set_message(std::string_view message) {
  std::lock_guard lock(state_->mutex);
  if (state_->finished) return;
  state_->message = message;
  state_->redraw(false);
}

void ConsoleSpinnerLine::finish_with_message(std::string_view message) {
  state_->end(message);
}

void ConsoleSpinnerLine::abandon_with_message(std::string_view message) {
  state_->end(message);
}

void ConsoleSpinnerLine::finish_and_clear() {
  state_->end(std::nullopt);
}

bool ConsoleSpinnerLine::is_finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

struct ConsoleByteBar::State {
  mutable std::mutex mutex;
  std::condition_variable wake;
  const ProgressMode mode = progress_mode();
  const Clock::time_point start = Clock::now();
  std::uint64_t length = 0;
  bool length_known = true;
  std::uint64_t position = 0;
  std::size_t tick = 0;
  bool drawn = false;
  bool finished = false;
  Clock::time_point last_draw{};
  std::thread ticker;

  BarSnapshot snapshot(Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - start).count();
    BarSnapshot bar;
    bar.frame = spinner_frame(tick);
    bar.elapsed_seconds = static_cast<std::uint64_t>(elapsed);
    bar.done = position;
    if (length_known) {
      bar.total = length;
      bar.remaining_seconds = estimate_remaining(position, length, elapsed);
    }
    return bar;
  }

  // Draws the bar unless the last drawing is too recent. Caller holds the mutex.
  void redraw(bool force, std::string_view after = {}) {
    if (mode != ProgressMode::Animated || finished) return;
    const auto now = Clock::now();
    if (!force && drawn && now - last_draw < kMinRedrawGap) return;
    last_draw = now;
    drawn = true;
    const BarSnapshot bar = snapshot(now);
    ++tick;
    draw(render_bar_line(columns(), bar, colors_enabled(platform::Stream::Err)), after);
    // Frame and elapsed time keep moving while no bytes arrive.
    if (after.empty() && !ticker.joinable()) {
      ticker = std::thread(
          [this] { tick_until_finished(mutex, wake, finished, [this] { redraw(false); }); });
    }
  }

  // Ends the bar; `keep` leaves it (animated) or prints it (plain), otherwise it is removed.
  void end(bool keep) {
    std::thread stopped;
    {
      std::lock_guard lock(mutex);
      if (finished) return;
      if (keep) {
        redraw(true, "\n");
        if (mode == ProgressMode::Plain) print_plain(render_plain_bar_line(snapshot(Clock::now())));
      } else if (mode == ProgressMode::Animated && drawn) {
        draw({});
      }
      finished = true;
      stopped = std::move(ticker);
    }
    join_ticker(wake, std::move(stopped));
  }
};

ConsoleByteBar::ConsoleByteBar(std::uint64_t length) : state_(std::make_unique<State>()) {
  state_->length = length;
}

ConsoleByteBar::~ConsoleByteBar() {
  stop_ticker(state_->mutex, state_->wake, state_->finished, state_->ticker);
}

void ConsoleByteBar::set_length(std::uint64_t length) {
  std::lock_guard lock(state_->mutex);
  state_->length = length;
  state_->length_known = true;
  state_->redraw(false);
}

void ConsoleByteBar::set_unknown_length() {
  std::lock_guard lock(state_->mutex);
  state_->length_known = false;
  state_->redraw(false);
}

void ConsoleByteBar::inc(std::uint64_t delta) {
  std::lock_guard lock(state_->mutex);
  state_->position += delta;
  state_->redraw(false);
}

std::uint64_t ConsoleByteBar::position() const {
  std::lock_guard lock(state_->mutex);
  return state_->position;
}

void ConsoleByteBar::finish_and_clear() {
  state_->end(false);
}

void ConsoleByteBar::abandon() {
  state_->end(true);
}

bool ConsoleByteBar::is_finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

}  // namespace velmora::term

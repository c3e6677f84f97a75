#include "term/progress.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/console.h"
#include "term/progress_format.h"
#include "term/style.h"

namespace velmora::term {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(100);
// 20 redraws per second at most.
constexpr auto kMinRedrawGap = std::chrono::milliseconds(50);
constexpr std::size_t kFallbackColumns = 80;
// Back to the start of the line and clear it, so each drawing overwrites the last.
constexpr std::string_view kRewriteLine = "\r\x1b[2K";

bool drawing_enabled() {
  return platform::is_terminal(platform::Stream::Err) &&
         platform::enable_virtual_terminal(platform::Stream::Err);
}

std::size_t columns() {
  return platform::terminal_columns(platform::Stream::Err).value_or(kFallbackColumns);
}

void draw(std::string_view line, std::string_view after = {}) {
  std::string out(kRewriteLine);
  out += line;
  out += after;
  platform::write(platform::Stream::Err, out);
}

}  // namespace

struct SpinnerLine::State {
  std::mutex mutex;
  std::condition_variable wake;
  const bool enabled = drawing_enabled();
  std::string prefix;
  std::string message;
  std::size_t tick = 0;
  bool finished = false;
  Clock::time_point last_draw{};
  std::thread ticker;

  // Draws the animated line unless the last drawing is too recent. Caller holds the mutex.
  void redraw(bool force) {
    if (!enabled || finished) return;
    const auto now = Clock::now();
    if (!force && now - last_draw < kMinRedrawGap) return;
    last_draw = now;
    draw(render_spinner_line(prefix, spinner_frame(tick), message, columns()));
  }

  void tick_until_finished() {
    std::unique_lock lock(mutex);
    auto next = Clock::now() + kTick;
    while (!wake.wait_until(lock, next, [this] { return finished; })) {
      ++tick;
      redraw(false);
      next += kTick;
      if (next < Clock::now()) next = Clock::now() + kTick;
    }
  }

  // Ends the line, leaving it with the final frame and `final_message`, or removing it (nullopt),
  // and stops the ticker.
  void end(std::optional<std::string_view> final_message) {
    std::thread stopped;
    {
      std::lock_guard lock(mutex);
      if (finished) return;
      if (enabled) {
        if (final_message) {
          message = *final_message;
          draw(render_spinner_line(prefix, kFinalSpinnerFrame, message, columns()), "\n");
        } else {
          draw({});
        }
      }
      finished = true;
      stopped = std::move(ticker);
    }
    wake.notify_all();
    if (stopped.joinable()) stopped.join();
  }
};

SpinnerLine::SpinnerLine(std::string prefix) : state_(std::make_shared<State>()) {
  state_->prefix = std::move(prefix);
  if (!state_->enabled) return;
  std::lock_guard lock(state_->mutex);
  state_->redraw(true);
  state_->ticker = std::thread([state = state_.get()] { state->tick_until_finished(); });
}

SpinnerLine::~SpinnerLine() {
  std::thread stopped;
  {
    std::lock_guard lock(state_->mutex);
    state_->finished = true;
    stopped = std::move(state_->ticker);
  }
  state_->wake.notify_all();
  if (stopped.joinable()) stopped.join();
}

void SpinnerLine::set_message(std::string_view message) {
  std::lock_guard lock(state_->mutex);
  if (state_->finished) return;
  state_->message = message;
  state_->redraw(false);
}

void SpinnerLine::finish_with_message(std::string_view message) {
  state_->end(message);
}

void SpinnerLine::abandon_with_message(std::string_view message) {
  state_->end(message);
}

void SpinnerLine::finish_and_clear() {
  state_->end(std::nullopt);
}

bool SpinnerLine::is_finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

struct ByteBar::State {
  mutable std::mutex mutex;
  const bool enabled = drawing_enabled();
  const Clock::time_point start = Clock::now();
  std::uint64_t length = 0;
  bool length_known = true;
  std::uint64_t position = 0;
  std::size_t tick = 0;
  bool drawn = false;
  bool finished = false;
  Clock::time_point last_draw{};

  // Draws the bar unless the last drawing is too recent. Caller holds the mutex.
  void redraw(bool force, std::string_view after = {}) {
    if (!enabled || finished) return;
    const auto now = Clock::now();
    if (!force && drawn && now - last_draw < kMinRedrawGap) return;
    last_draw = now;
    drawn = true;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    BarSnapshot bar;
    bar.frame = spinner_frame(tick++);
    bar.elapsed_seconds = static_cast<std::uint64_t>(elapsed);
    bar.done = position;
    if (length_known) {
      bar.total = length;
      bar.remaining_seconds = estimate_remaining(position, length, elapsed);
    }
    draw(render_bar_line(columns(), bar, colors_enabled(platform::Stream::Err)), after);
  }
};

ByteBar::ByteBar(std::uint64_t length) : state_(std::make_unique<State>()) {
  state_->length = length;
}

ByteBar::~ByteBar() = default;

void ByteBar::set_length(std::uint64_t length) {
  std::lock_guard lock(state_->mutex);
  state_->length = length;
  state_->length_known = true;
  state_->redraw(false);
}

void ByteBar::set_unknown_length() {
  std::lock_guard lock(state_->mutex);
  state_->length_known = false;
  state_->redraw(false);
}

void ByteBar::inc(std::uint64_t delta) {
  std::lock_guard lock(state_->mutex);
  state_->position += delta;
  state_->redraw(false);
}

std::uint64_t ByteBar::position() const {
  std::lock_guard lock(state_->mutex);
  return state_->position;
}

void ByteBar::finish_and_clear() {
  std::lock_guard lock(state_->mutex);
  if (state_->finished) return;
  if (state_->enabled && state_->drawn) draw({});
  state_->finished = true;
}

void ByteBar::abandon() {
  std::lock_guard lock(state_->mutex);
  if (state_->finished) return;
  // Shows where the transfer stopped, then leaves the line for the output that follows.
  state_->redraw(true, "\n");
  state_->finished = true;
}

bool ByteBar::is_finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

}  // namespace velmora::term

#include "term/fleet_screen.h"

#include <chrono>

#include "platform/console.h"
#include "platform/text.h"
#include "term/progress_format.h"
#include "term/style.h"

namespace velmora::term {
namespace {

using Clock = std::chrono::steady_clock;

// 10 drawings per second at most; the spinner frames move at the same pace.
constexpr auto kFrameGap = std::chrono::milliseconds(100);

// Up to the first row drawn last time, and clear from there to the end of the screen.
std::string back_over(std::size_t lines) {
  if (lines == 0) return "\r\x1b[J";
  return "\r\x1b[" + std::to_string(lines) + "A\x1b[J";
}

bool is_end(DeviceRow::State state) {
  return state == DeviceRow::State::Done || state == DeviceRow::State::Failed ||
         state == DeviceRow::State::Stopped;
}

}  // namespace

ScreenOutput console_screen_output() {
  return {[](std::string_view text) { platform::write(platform::Stream::Err, text); },
          [] { return screen_columns(platform::Stream::Err); },
          colors_enabled(platform::Stream::Err),
          [](bool visible) { platform::set_cursor_visible(platform::Stream::Err, visible); }};
}

FleetScreen::FleetScreen(Mode mode, ScreenOutput output) : mode_(mode), output_(std::move(output)) {
  if (mode_ == Mode::Animated) drawer_ = std::thread([this] { draw_loop(); });
}

FleetScreen::~FleetScreen() {
  stop();
}

FleetScreen::RowId FleetScreen::add_row(std::string serial, std::string model, std::string link) {
  std::lock_guard lock(mutex_);
  rows_.push_back(Row{DeviceRow{std::move(serial),
                                std::move(model),
                                DeviceRow::State::Waiting,
                                {},
                                {},
                                {},
                                std::move(link)},
                      false});
  changed();
  return rows_.size() - 1;
}

void FleetScreen::set_task(RowId row, std::string_view task) {
  std::lock_guard lock(mutex_);
  DeviceRow& shown = rows_.at(row).row;
  if (is_end(shown.state)) return;
  shown.state = DeviceRow::State::Running;
  shown.task = task;
  shown.transfer_done.reset();
  shown.transfer_total.reset();
  changed();
}

void FleetScreen::task_ended(RowId row, std::string_view text) {
  std::string serial;
  {
    std::lock_guard lock(mutex_);
    serial = rows_.at(row).row.serial;
  }
  if (mode_ == Mode::Plain) output_.write(plain_task_line(serial, text) + "\n");
}

void FleetScreen::set_transfer(RowId row, std::uint64_t done, std::optional<std::uint64_t> total) {
  std::lock_guard lock(mutex_);
  DeviceRow& shown = rows_.at(row).row;
  if (shown.state != DeviceRow::State::Running) return;
  shown.transfer_done = done;
  shown.transfer_total = total;
  changed();
}

void FleetScreen::clear_transfer(RowId row) {
  std::lock_guard lock(mutex_);
  DeviceRow& shown = rows_.at(row).row;
  shown.transfer_done.reset();
  shown.transfer_total.reset();
  changed();
}

void FleetScreen::finish_row(RowId row, DeviceRow::State end, std::string_view task) {
  std::string serial;
  DeviceRow::State ended;
  {
    std::lock_guard lock(mutex_);
    DeviceRow& shown = rows_.at(row).row;
    if (is_end(shown.state)) return;
    shown.state = ended = is_end(end) ? end : DeviceRow::State::Failed;
    shown.task = shown.state == DeviceRow::State::Failed ? std::string(task) : std::string();
    shown.transfer_done.reset();
    shown.transfer_total.reset();
    serial = shown.serial;
    changed();
  }
  if (mode_ != Mode::Plain) return;
  std::string text = "done";
  if (ended == DeviceRow::State::Stopped) text = "stopped";
  if (ended == DeviceRow::State::Failed) text = "failed: " + std::string(task);
  output_.write(plain_task_line(serial, text) + "\n");
}

DeviceRow FleetScreen::row(RowId row) const {
  std::lock_guard lock(mutex_);
  return rows_.at(row).row;
}

void FleetScreen::print(std::string_view text) {
  // Notes and warnings quote displays and servers: their lines stay lines, nothing else acts.
  const std::string shown = platform::escape_for_display(text, platform::TextShape::Lines);
  if (mode_ == Mode::Plain) {
    output_.write(shown);
    return;
  }
  std::lock_guard lock(mutex_);
  above_ += shown;
  changed();
}

void FleetScreen::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (!drawer_.joinable()) return;
  drawer_.join();
  std::string last;
  {
    std::lock_guard lock(mutex_);
    if (dirty_) last = render_locked();
    stopped_ = true;
  }
  if (!last.empty()) output_.write(last);
  if (cursor_hidden_ && output_.cursor_visible) output_.cursor_visible(true);
}

void FleetScreen::changed() {
  if (stopped_ || mode_ != Mode::Animated) return;
  dirty_ = true;
  wake_.notify_all();
}

bool FleetScreen::any_running_locked() const {
  for (const Row& row : rows_) {
    if (!row.committed && row.row.state == DeviceRow::State::Running) return true;
  }
  return false;
}

std::string FleetScreen::render_locked() {
  std::vector<DeviceRow> all;
  all.reserve(rows_.size());
  for (const Row& row : rows_) all.push_back(row.row);
  const RowLayout layout = row_layout(all);
  // One column spare: a character in the last column leaves some terminals waiting to wrap.
  const std::size_t columns = output_.columns();
  const std::size_t width = columns > 1 ? columns - 1 : 1;
  const bool colors = output_.colors;

  std::string out = back_over(drawn_lines_);
  out += above_;
  above_.clear();
  // Finished rows move above the live ones for good, in the order they finished.
  for (Row& row : rows_) {
    if (row.committed ||
        (row.row.state != DeviceRow::State::Done && row.row.state != DeviceRow::State::Failed)) {
      continue;
    }
    out += render_device_row(row.row, layout, kFinalSpinnerFrame, width, colors) + "\n";
    row.committed = true;
  }
  drawn_lines_ = 0;
  for (const Row& row : rows_) {
    if (row.committed) continue;
    out += render_device_row(row.row, layout, spinner_frame(tick_), width, colors) + "\n";
    ++drawn_lines_;
  }
  dirty_ = false;
  return out;
}

void FleetScreen::draw_loop() {
  std::unique_lock lock(mutex_);
  auto last_draw = Clock::now() - kFrameGap;
  while (!stopping_) {
    if (!dirty_ && !any_running_locked()) {
      wake_.wait(lock, [this] { return stopping_ || dirty_; });
      continue;
    }
    const auto due = last_draw + kFrameGap;
    if (Clock::now() < due) {
      wake_.wait_until(lock, due, [this] { return stopping_; });
      continue;
    }
    ++tick_;
    const std::string out = render_locked();
    last_draw = Clock::now();
    // Written outside the lock, so that a slow terminal never holds up the devices; only this
    // thread writes until it has ended.
    lock.unlock();
    if (!cursor_hidden_ && output_.cursor_visible) {
      output_.cursor_visible(false);
      cursor_hidden_ = true;
    }
    output_.write(out);
    lock.lock();
  }
}

}  // namespace velmora::term

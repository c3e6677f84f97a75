/*
 * Turns spinner lines and byte bars into updates of one row of a FleetScreen, and chooses the sink
 * a thread draws on. RowProgress hands out lines and bars that refer to the same screen and row;
 * each guards its own state with its own mutex and stops writing to the row once finished.
 * ScopedProgress swaps a thread-local pointer that current_progress() reads, so nested scopes must
 * end in reverse order on the thread that opened them.
 */
#include "term/row_progress.h"

#include <mutex>

namespace velmora::term {
namespace {

thread_local ProgressSink* t_current = nullptr;

class RowLine final : public SpinnerLine {
 public:
  RowLine(FleetScreen& screen, FleetScreen::RowId row) : screen_(screen), row_(row) {}

  void set_message(std::string_view message) override {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    screen_.set_task(row_, message);
  }
  void finish_with_message(std::string_view message) override { end(message); }
  void abandon_with_message(std::string_view message) override { end(message); }
  // Only blocks later messages: the row keeps its last task text and task_ended is not called.
  void finish_and_clear() override {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  bool is_finished() const override {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  // Finishing and abandoning share this path, and finished_ lets only the first call through, so
  // the row gets one task_ended, after its final text.
  void end(std::string_view message) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    screen_.set_task(row_, message);
    screen_.task_ended(row_, message);
  }

  FleetScreen& screen_;
  const FleetScreen::RowId row_;
  mutable std::mutex mutex_;
  bool finished_ = false;
};

class RowBar final : public ByteBar {
 public:
  RowBar(FleetScreen& screen, FleetScreen::RowId row, std::uint64_t length)
      : screen_(screen), row_(row), length_(length) {}

  void set_length(std::uint64_t length) override {
    std::lock_guard lock(mutex_);
    length_ = length;
    show();
  }
  void set_unknown_length() override {
    std::lock_guard lock(mutex_);
    length_.reset();
    show();
  }
  // The position keeps counting after the bar has ended, but show() no longer draws it.
  void inc(std::uint64_t delta) override {
    std::lock_guard lock(mutex_);
    position_ += delta;
    show();
  }
  std::uint64_t position() const override {
    std::lock_guard lock(mutex_);
    return position_;
  }
  void finish_and_clear() override { end(); }
  void abandon() override { end(); }
  bool is_finished() const override {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  // Caller holds the mutex.
  void show() {
    if (!finished_) screen_.set_transfer(row_, position_, length_);
  }
  void end() {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    screen_.clear_transfer(row_);
  }

  FleetScreen& screen_;
  const FleetScreen::RowId row_;
  mutable std::mutex mutex_;
  std::optional<std::uint64_t> length_;
  std::uint64_t position_ = 0;
  bool finished_ = false;
};

}  // namespace

// The prefix is not used: the row shows the messages alone.
std::unique_ptr<SpinnerLine> RowProgress::spinner_line(std::string) {
  return std::make_unique<RowLine>(screen_, row_);
}

std::unique_ptr<ByteBar> RowProgress::byte_bar(std::uint64_t length) {
  return std::make_unique<RowBar>(screen_, row_, length);
}

ProgressSink& current_progress() {
  return t_current ? *t_current : console_progress();
}

ScopedProgress::ScopedProgress(ProgressSink& sink) : previous_(t_current) {
  t_current = &sink;
}

ScopedProgress::~ScopedProgress() {
  t_current = previous_;
}

}  // namespace velmora::term

#include "term/held_progress.h"

#include <optional>
#include <utility>

namespace velmora::term {

// One line or bar: its state, and once attached the line or bar that shows it.
struct HeldProgress::Item {
  virtual ~Item() = default;
  // Makes the shown line or bar on `sink` and brings it to the held state.
  virtual void show_on(ProgressSink& sink) = 0;

  std::mutex mutex;
};

namespace {

enum class HeldEnd { None, Finished, Abandoned, Cleared };

struct LineItem final : HeldProgress::Item {
  explicit LineItem(std::string prefix) : prefix(std::move(prefix)) {}

  void show_on(ProgressSink& sink) override {
    std::lock_guard lock(mutex);
    shown = sink.spinner_line(prefix);
    if (!message.empty()) shown->set_message(message);
    switch (end) {
      case HeldEnd::None:
        break;
      case HeldEnd::Finished:
        shown->finish_with_message(message);
        break;
      case HeldEnd::Abandoned:
        shown->abandon_with_message(message);
        break;
      case HeldEnd::Cleared:
        shown->finish_and_clear();
        break;
    }
  }

  const std::string prefix;
  std::string message;
  HeldEnd end = HeldEnd::None;
  std::unique_ptr<SpinnerLine> shown;
};

class HeldLine final : public SpinnerLine {
 public:
  explicit HeldLine(std::shared_ptr<LineItem> item) : item_(std::move(item)) {}

  void set_message(std::string_view message) override {
    std::lock_guard lock(item_->mutex);
    if (item_->end != HeldEnd::None) return;
    item_->message = message;
    if (item_->shown) item_->shown->set_message(message);
  }
  void finish_with_message(std::string_view message) override {
    end(HeldEnd::Finished, message, [&](SpinnerLine& line) { line.finish_with_message(message); });
  }
  void abandon_with_message(std::string_view message) override {
    end(HeldEnd::Abandoned, message,
        [&](SpinnerLine& line) { line.abandon_with_message(message); });
  }
  void finish_and_clear() override {
    end(HeldEnd::Cleared, {}, [](SpinnerLine& line) { line.finish_and_clear(); });
  }
  bool is_finished() const override {
    std::lock_guard lock(item_->mutex);
    return item_->end != HeldEnd::None;
  }

 private:
  template <class Show>
  void end(HeldEnd how, std::string_view message, Show&& show) {
    std::lock_guard lock(item_->mutex);
    if (item_->end != HeldEnd::None) return;
    item_->end = how;
    item_->message = message;
    if (item_->shown) show(*item_->shown);
  }

  std::shared_ptr<LineItem> item_;
};

struct BarItem final : HeldProgress::Item {
  explicit BarItem(std::uint64_t length) : initial_length(length) {}

  void show_on(ProgressSink& sink) override {
    std::lock_guard lock(mutex);
    shown = sink.byte_bar(initial_length);
    // The same calls the held bar had, so that the shown one draws exactly when it would have.
    if (unknown_length) {
      shown->set_unknown_length();
    } else if (length) {
      shown->set_length(*length);
    }
    // A console bar draws its end where it was then, whatever is reported after.
    const std::uint64_t drawn = end == HeldEnd::None ? position : position_at_end;
    if (drawn > 0) shown->inc(drawn);
    if (end == HeldEnd::Cleared) shown->finish_and_clear();
    if (end == HeldEnd::Abandoned) shown->abandon();
  }

  const std::uint64_t initial_length;
  std::optional<std::uint64_t> length;  // the last length set
  bool unknown_length = false;          // set_unknown_length() came after the last length
  std::uint64_t position = 0;
  std::uint64_t position_at_end = 0;
  HeldEnd end = HeldEnd::None;
  std::unique_ptr<ByteBar> shown;
};

class HeldBar final : public ByteBar {
 public:
  explicit HeldBar(std::shared_ptr<BarItem> item) : item_(std::move(item)) {}

  void set_length(std::uint64_t length) override {
    std::lock_guard lock(item_->mutex);
    item_->length = length;
    item_->unknown_length = false;
    if (item_->shown) item_->shown->set_length(length);
  }
  void set_unknown_length() override {
    std::lock_guard lock(item_->mutex);
    item_->unknown_length = true;
    if (item_->shown) item_->shown->set_unknown_length();
  }
  void inc(std::uint64_t delta) override {
    std::lock_guard lock(item_->mutex);
    item_->position += delta;
    if (item_->shown) item_->shown->inc(delta);
  }
  std::uint64_t position() const override {
    std::lock_guard lock(item_->mutex);
    return item_->position;
  }
  void finish_and_clear() override { end(HeldEnd::Cleared); }
  void abandon() override { end(HeldEnd::Abandoned); }
  bool is_finished() const override {
    std::lock_guard lock(item_->mutex);
    return item_->end != HeldEnd::None;
  }

 private:
  void end(HeldEnd how) {
    std::lock_guard lock(item_->mutex);
    if (item_->end != HeldEnd::None) return;
    item_->end = how;
    item_->position_at_end = item_->position;
    if (!item_->shown) return;
    if (how == HeldEnd::Cleared) item_->shown->finish_and_clear();
    if (how == HeldEnd::Abandoned) item_->shown->abandon();
  }

  std::shared_ptr<BarItem> item_;
};

}  // namespace

std::shared_ptr<HeldProgress::Item> HeldProgress::add(std::shared_ptr<Item> item) {
  std::lock_guard lock(mutex_);
  if (shown_on_ != nullptr) item->show_on(*shown_on_);
  items_.push_back(item);
  return item;
}

std::unique_ptr<SpinnerLine> HeldProgress::spinner_line(std::string prefix) {
  auto item = std::make_shared<LineItem>(std::move(prefix));
  add(item);
  return std::make_unique<HeldLine>(std::move(item));
}

std::unique_ptr<ByteBar> HeldProgress::byte_bar(std::uint64_t length) {
  auto item = std::make_shared<BarItem>(length);
  add(item);
  return std::make_unique<HeldBar>(std::move(item));
}

void HeldProgress::attach(ProgressSink& sink) {
  std::lock_guard lock(mutex_);
  if (shown_on_ != nullptr) return;
  shown_on_ = &sink;
  for (const auto& item : items_) item->show_on(sink);
}

}  // namespace velmora::term

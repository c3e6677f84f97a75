// The task runner: each piece of installation work runs under one console line, and the first
// failing piece of work ends the process with its diagnostic line and exit status 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "error.h"
#include "term/progress.h"
#include "term/style.h"

namespace velmora::util {

// Abandons nothing itself: prints the error's diagnostic form and a line break on standard
// output and ends the process with status 1.
[[noreturn]] void end_with_failure(const InstallerError& error);

// A console task line with its start, success and failure texts. Moved through the builder calls.
class Task {
 public:
  // Shows a new spinner line with the prefix (emoji or fallback, chosen now), empty message.
  static Task create(term::Emoji prefix);

  // Sets the spinner's message now.
  Task with_start_message(std::string_view text) &&;
  // Stores the text shown when the work succeeds.
  Task with_success_message(std::string text) &&;
  // Stores the text shown when the work fails.
  Task with_failure_message(std::string text) &&;

  // The task's console line; the work may change its message or finish it with its own text.
  term::SpinnerLine& spinner() { return *spinner_; }

  // Runs `work(spinner)`, which returns Result<T>. On a value: finishes a line still in progress
  // with the success text and returns the value. On an error: abandons a line still in progress
  // with the failure text and ends the process (end_with_failure). Never returns an error.
  template <class Work>
  auto run(Work&& work) && {
    auto result = std::forward<Work>(work)(*spinner_);
    if (!result) {
      if (!spinner_->is_finished()) spinner_->abandon_with_message(failure_message_);
      end_with_failure(result.error());
    }
    if (!spinner_->is_finished()) spinner_->finish_with_message(success_message_);
    if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
      return;
    } else {
      return std::move(*result);
    }
  }

 private:
  explicit Task(std::unique_ptr<term::SpinnerLine> spinner) : spinner_(std::move(spinner)) {}

  std::string success_message_;
  std::string failure_message_;
  std::unique_ptr<term::SpinnerLine> spinner_;
};

// A byte bar of `length` bytes (callers pass 1 and set the real length once known).
std::unique_ptr<term::ByteBar> new_byte_bar(std::uint64_t length);

// Runs `work(bar)`, which returns Result<T> and advances the bar by the bytes it moves. On a
// value: finishes and clears a bar still in progress and returns the value. On an error:
// abandons a bar still in progress (it stays as it was) and ends the process.
template <class Work>
auto run_with_bar(std::unique_ptr<term::ByteBar> bar, Work&& work) {
  auto result = std::forward<Work>(work)(*bar);
  if (!result) {
    if (!bar->is_finished()) bar->abandon();
    end_with_failure(result.error());
  }
  if (!bar->is_finished()) bar->finish_and_clear();
  if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
    return;
  } else {
    return std::move(*result);
  }
}

}  // namespace velmora::util

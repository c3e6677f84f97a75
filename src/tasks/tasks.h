// The task runner: each piece of installation work runs under one console line; a failing piece
// of work leaves its failure text on the line and hands its error back to the caller, which
// decides whether the run ends (a single-display run ends with the diagnostic line).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"
#include "term/progress.h"
#include "term/style.h"

namespace velmora::tasks {

// Prints the error's diagnostic form and a line break on standard output: the last output of a
// single-display run that ends in a failed task.
void print_task_failure(const InstallerError& error);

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

  // Runs `work(spinner)`, which returns Result<T>, and returns its result. On a value: finishes a
  // line still in progress with the success text. On an error: abandons a line still in progress
  // with the failure text.
  template <class Work>
  auto run(Work&& work) && {
    auto result = std::forward<Work>(work)(*spinner_);
    if (!result) {
      if (!spinner_->is_finished()) spinner_->abandon_with_message(failure_message_);
    } else if (!spinner_->is_finished()) {
      spinner_->finish_with_message(success_message_);
    }
    return result;
  }

 private:
  explicit Task(std::unique_ptr<term::SpinnerLine> spinner) : spinner_(std::move(spinner)) {}

  std::string success_message_;
  std::string failure_message_;
  std::unique_ptr<term::SpinnerLine> spinner_;
};

// A byte bar of `length` bytes (callers pass 1 and set the real length once known).
std::unique_ptr<term::ByteBar> new_byte_bar(std::uint64_t length);

// Runs `work(bar)`, which returns Result<T> and advances the bar by the bytes it moves, and
// returns its result. On a value: finishes and clears a bar still in progress. On an error:
// abandons a bar still in progress (it stays as it was).
template <class Work>
auto run_with_bar(std::unique_ptr<term::ByteBar> bar, Work&& work) {
  auto result = std::forward<Work>(work)(*bar);
  if (!result) {
    if (!bar->is_finished()) bar->abandon();
  } else if (!bar->is_finished()) {
    bar->finish_and_clear();
  }
  return result;
}

}  // namespace velmora::tasks

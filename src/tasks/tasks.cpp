#include "tasks/tasks.h"

#include "platform/console.h"
#include "term/row_progress.h"

namespace velmora::tasks {

void print_task_failure(const InstallerError& error) {
  platform::write(platform::Stream::Out, error.diagnostic() + "\n");
}

Task Task::create(term::Emoji prefix) {
  return Task(term::current_progress().spinner_line(std::string(term::emoji_text(prefix))));
}

Task Task::with_start_message(std::string_view text) && {
  spinner_->set_message(text);
  return std::move(*this);
}

Task Task::with_success_message(std::string text) && {
  success_message_ = std::move(text);
  return std::move(*this);
}

Task Task::with_failure_message(std::string text) && {
  failure_message_ = std::move(text);
  return std::move(*this);
}

std::unique_ptr<term::ByteBar> new_byte_bar(std::uint64_t length) {
  return term::current_progress().byte_bar(length);
}

}  // namespace velmora::tasks

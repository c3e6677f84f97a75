// Test program for the task runner tests.
//   tasks_probe tasks      three tasks: success text, the work's own text, a failure
//   tasks_probe spin       one task that spins until a line is read from standard input, then
//                          succeeds
//   tasks_probe long       the same with a message far wider than the terminal
//   tasks_probe bar-ok     a byte bar that completes; it holds half-way until a line is read
//   tasks_probe bar-fail   a byte bar that fails half-way
// The tests look at a spinner or a bar while it runs: the probe waits for them to say when they
// have seen it, since a moment fixed in advance can pass unseen on a busy machine.
#include <chrono>
#include <string>
#include <thread>

#include "error/exit_status.h"
#include "platform/console.h"
#include "tasks/tasks.h"

namespace {

using namespace std::chrono_literals;
using velmora::fail;
using velmora::InstallerError;
using velmora::Result;
using velmora::platform::Stream;
using velmora::platform::write;
using velmora::tasks::Task;
using velmora::term::ByteBar;
using velmora::term::SpinnerLine;

constexpr velmora::term::Emoji kPackage{"\xF0\x9F\x93\xA6", "*"};
constexpr velmora::term::Emoji kCheck{"\xE2\x9C\x85", ""};

// Ends the probe as a single-display run ends in a failed task.
int end_with(const InstallerError& error) {
  velmora::tasks::print_task_failure(error);
  return velmora::kFailureStatus;
}

int tasks() {
  const auto value = Task::create(kPackage)
                         .with_start_message("Working on it")
                         .with_success_message("Done working")
                         .with_failure_message("unused")
                         .run([](SpinnerLine&) -> Result<int> {
                           std::this_thread::sleep_for(300ms);
                           return 7;
                         });
  if (!value || *value != 7) return 2;
  auto second = Task::create(kCheck)
                    .with_start_message("Second")
                    .with_success_message("not shown")
                    .run([](SpinnerLine& line) -> Result<void> {
                      std::this_thread::sleep_for(200ms);
                      line.finish_with_message("Own text");
                      return {};
                    });
  if (!second) return 2;
  auto third = Task::create(kPackage)
                   .with_start_message("Third")
                   .with_success_message("not shown")
                   .with_failure_message("It broke")
                   .run([](SpinnerLine&) -> Result<void> {
                     std::this_thread::sleep_for(200ms);
                     return fail(InstallerError::device_owner_already_owned());
                   });
  if (!third) return end_with(third.error());
  write(Stream::Out, "after the failure\n");
  return 0;
}

int spin(std::string message) {
  auto done = Task::create(kPackage).with_start_message(message).with_success_message("Spun").run(
      [&](SpinnerLine&) -> Result<void> {
        velmora::platform::read_stdin_line();
        return {};
      });
  return done ? 0 : 2;
}

int bar(bool succeed) {
  auto moved = velmora::tasks::run_with_bar(
      velmora::tasks::new_byte_bar(1), [&](ByteBar& bar) -> Result<void> {
        bar.set_length(1 << 20);
        for (int i = 0; i < 8; ++i) {
          if (!succeed && i == 4) {
            return fail(velmora::platform::io_error("connection lost"));
          }
          if (succeed && i == 4) velmora::platform::read_stdin_line();
          bar.inc(128 << 10);
          std::this_thread::sleep_for(60ms);
        }
        return {};
      });
  if (!moved) return end_with(moved.error());
  write(Stream::Out, "bar gone\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "tasks") return tasks();
  if (mode == "spin") return spin("Spinning");
  if (mode == "long") return spin(std::string(300, 'x') + "END");
  if (mode == "bar-ok") return bar(true);
  if (mode == "bar-fail") return bar(false);
  return 2;
}

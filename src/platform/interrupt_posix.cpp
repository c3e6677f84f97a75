#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/console.h"
#include "platform/interrupt.h"

namespace velmora::platform {
namespace {

constexpr char kInterrupted = 'i';
constexpr char kQuit = 'q';

// The pipe's writing end, for the handler; -1 while no watch lives.
volatile sig_atomic_t g_wake_fd = -1;
// The status a repeated Ctrl-C ends the process with, -1 for none; Ctrl-Cs seen so far.
volatile sig_atomic_t g_repeat_status = -1;
volatile sig_atomic_t g_seen = 0;

extern "C" void note_interrupt(int) {
  // SIGINT is blocked while this runs, so the count needs no more than this.
  const int seen = g_seen;
  g_seen = seen + 1;
  const int repeat_status = g_repeat_status;
  if (repeat_status >= 0 && seen > 0) exit_at_once(repeat_status);
  const int saved_errno = errno;
  const int fd = g_wake_fd;
  if (fd >= 0) [[maybe_unused]]
    const ssize_t ignored = ::write(fd, &kInterrupted, 1);
  errno = saved_errno;
}

}  // namespace

struct InterruptWatch::State {
  int fds[2] = {-1, -1};
  struct sigaction previous {};
  bool installed = false;
  std::thread watcher;
};

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt, std::optional<int> end_on_repeat)
    : state_(std::make_unique<State>()) {
  if (pipe2(state_->fds, O_CLOEXEC) != 0) return;
  g_seen = 0;
  g_repeat_status = end_on_repeat.value_or(-1);
  g_wake_fd = state_->fds[1];
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, &state_->previous) != 0) {
    g_wake_fd = -1;
    g_repeat_status = -1;
    return;
  }
  state_->installed = true;
  state_->watcher = std::thread([fd = state_->fds[0], callback = std::move(on_interrupt)] {
    while (true) {
      char byte = 0;
      const ssize_t n = ::read(fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kQuit) return;
      if (callback) callback();
    }
  });
}

InterruptWatch::~InterruptWatch() {
  if (state_->installed) {
    sigaction(SIGINT, &state_->previous, nullptr);
    g_wake_fd = -1;
    g_repeat_status = -1;
    [[maybe_unused]] const ssize_t ignored = ::write(state_->fds[1], &kQuit, 1);
    state_->watcher.join();
  }
  for (const int fd : state_->fds) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace velmora::platform

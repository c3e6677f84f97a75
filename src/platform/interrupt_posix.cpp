#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/interrupt.h"

namespace velmora::platform {
namespace {

constexpr char kInterrupted = 'i';
constexpr char kQuit = 'q';

// The pipe's writing end, for the handler; -1 while no watch lives.
volatile sig_atomic_t g_wake_fd = -1;

extern "C" void note_interrupt(int) {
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

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : state_(std::make_unique<State>()) {
  if (pipe2(state_->fds, O_CLOEXEC) != 0) return;
  g_wake_fd = state_->fds[1];
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, &state_->previous) != 0) {
    g_wake_fd = -1;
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
    [[maybe_unused]] const ssize_t ignored = ::write(state_->fds[1], &kQuit, 1);
    state_->watcher.join();
  }
  for (const int fd : state_->fds) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace velmora::platform

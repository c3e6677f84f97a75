#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string_view>

#include "platform/console.h"

namespace velmora::platform {
namespace {

int fd_of(Stream stream) {
  return stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

std::mutex& write_mutex() {
  static std::mutex mutex;
  return mutex;
}

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Bit 1: standard output's cursor is hidden, bit 2: standard error's. Shared with the handler,
// which may run on any thread while another changes it: an atomic, lock-free so that the
// handler may touch it.
std::atomic<int> g_hidden_cursors{0};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction g_previous_actions[std::size(kRestoringSignals)];

std::mutex& cursor_mutex() {
  static std::mutex mutex;
  return mutex;
}

int cursor_bit(Stream stream) {
  return stream == Stream::Out ? 1 : 2;
}

// Writes `bytes` only when `fd` takes them at once: a full pipe or a stopped terminal is left
// alone. For signal handlers and the way out, which must never wait for a reader.
void write_without_waiting(int fd, std::string_view bytes) {
  pollfd ready{fd, POLLOUT, 0};
  if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
  [[maybe_unused]] const ssize_t ignored = ::write(fd, bytes.data(), bytes.size());
}

void put_back_signal_actions() {
  for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
    sigaction(kRestoringSignals[i], &g_previous_actions[i], nullptr);
  }
}

// Shows the hidden cursors, then lets the signal do what it did before the cursor was hidden
// (the key reader's handler, when a prompt is open, puts the terminal mode back next).
extern "C" void show_cursor_and_reraise(int signal_number) {
  const int hidden = g_hidden_cursors.exchange(0);
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if ((hidden & (fd == STDOUT_FILENO ? 1 : 2)) == 0) continue;
    write_without_waiting(fd, kShowCursor);
  }
  put_back_signal_actions();
  raise(signal_number);
}

}  // namespace

void set_cursor_visible(Stream stream, bool visible) {
  // The handler is installed while any cursor is hidden and removed when the last is shown, so
  // that handlers installed around it (the key reader's) are put back in the reverse order.
  std::lock_guard lock(cursor_mutex());
  const int bit = cursor_bit(stream);
  if (visible) {
    write(stream, kShowCursor);
    if ((g_hidden_cursors.load() & bit) == 0) return;
    if ((g_hidden_cursors.fetch_and(~bit) & ~bit) == 0) put_back_signal_actions();
    return;
  }
  if (g_hidden_cursors.load() == 0) {
    struct sigaction action {};
    action.sa_handler = show_cursor_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      sigaction(kRestoringSignals[i], &action, &g_previous_actions[i]);
    }
  }
  g_hidden_cursors.fetch_or(bit);
  write(stream, kHideCursor);
}

bool is_terminal(Stream stream) {
  return isatty(fd_of(stream)) == 1;
}

bool enable_virtual_terminal(Stream stream) {
  return is_terminal(stream);
}

void write(Stream stream, std::string_view text) {
  std::lock_guard lock(write_mutex());
  const int fd = fd_of(stream);
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<unsigned> terminal_columns(Stream stream) {
  winsize size{};
  if (ioctl(fd_of(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

std::optional<std::string> read_stdin_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void exit_process(int status) {
  std::_Exit(status);
}

void exit_at_once(int status) {
  // Only async-signal-safe calls from here on.
  const int hidden = g_hidden_cursors.exchange(0);
  if (hidden & 1) write_without_waiting(STDOUT_FILENO, kShowCursor);
  if (hidden & 2) write_without_waiting(STDERR_FILENO, kShowCursor);
  write_without_waiting(STDERR_FILENO, "\n");
  ::_exit(status);
}

}  // namespace velmora::platform

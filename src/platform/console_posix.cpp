#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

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

}  // namespace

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

}  // namespace velmora::platform

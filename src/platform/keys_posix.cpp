/*
 * Reads keys from a terminal held in raw mode. The saved mode and signal actions sit in globals
 * because the signal handler has no reader object to ask, and `g_raw_active` tells whether they
 * still have to be put back. read() collects bytes in `pending_` through fill() and takes keys off
 * the front with decode_key_bytes, waiting briefly when the bytes so far could still grow into a
 * longer sequence.
 */
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "platform/keys.h"

namespace velmora::platform {
namespace {

// How long the rest of an escape sequence may take before a lone ESC counts as the Escape key.
constexpr int kEscapeWaitMs = 50;

constexpr int kReaderSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The mode to restore, shared with the signal handler (one reader at a time).
termios g_saved_mode;
volatile sig_atomic_t g_raw_active = 0;
struct sigaction g_actions_before_reader[std::size(kReaderSignals)];

// Runs inside the signal handler too, so it must keep to async-signal-safe calls such as
// sigaction.
void put_back_reader_signal_actions() {
  for (std::size_t i = 0; i < std::size(kReaderSignals); ++i) {
    sigaction(kReaderSignals[i], &g_actions_before_reader[i], nullptr);
  }
}

// Leaves the terminal usable, then lets the signal do what it did before the reader existed.
extern "C" void restore_and_reraise(int signal_number) {
  if (g_raw_active) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
    g_raw_active = 0;
  }
  // The earlier actions go back first, or the raised signal would land in this handler again. The
  // signal is blocked while the handler runs, so the raised one is delivered once it returns.
  put_back_reader_signal_actions();
  raise(signal_number);
}

class PosixKeyReader final : public KeyReader {
 public:
  ~PosixKeyReader() override { restore(); }

  static IoResult<std::unique_ptr<KeyReader>> make() {
    if (isatty(STDIN_FILENO) != 1) return tl::unexpected(io_error("not a terminal"));
    if (g_raw_active) return tl::unexpected(io_error("console input is already in use"));
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return tl::unexpected(last_io_error());
    termios raw = saved;
    // With ICRNL off, Enter arrives as '\r', which the decoder accepts; with IXON off, Ctrl-S and
    // Ctrl-Q arrive as bytes instead of pausing output.
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON);
    // Without ISIG, Ctrl-C raises no signal but arrives as byte 0x03, which decodes to Interrupt.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    g_saved_mode = saved;
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kReaderSignals); ++i) {
      sigaction(kReaderSignals[i], &action, &g_actions_before_reader[i]);
    }
    // Raised before the mode changes, with the saved mode and handlers already in place: a signal
    // right after tcsetattr then finds what it needs to undo raw mode.
    g_raw_active = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
      // Taken before the clean-up calls, which may change errno.
      const IoError error = last_io_error();
      g_raw_active = 0;
      put_back_reader_signal_actions();
      return tl::unexpected(error);
    }
    return std::unique_ptr<KeyReader>(new PosixKeyReader());
  }

  bool key_waiting() override {
    if (!active_) return false;
    // Bytes left from an earlier read, such as the rest of a paste, are invisible to poll, so they
    // are checked first.
    if (!pending_.empty() && decode_key_bytes(pending_, false).length > 0) return true;
    pollfd descriptor{STDIN_FILENO, POLLIN, 0};
    return poll(&descriptor, 1, 0) > 0;
  }

  IoResult<Key> read() override {
    if (!active_) return tl::unexpected(io_error("console input is closed"));
    while (true) {
      if (!pending_.empty()) {
        DecodedKey decoded = decode_key_bytes(pending_, false);
        if (decoded.length == 0) {
          // A lone ESC is ambiguous. If "[A" follows within the wait, the next pass decodes Up; if
          // nothing comes, decoding with `final` set gives Escape.
          auto arrived = fill(kEscapeWaitMs);
          if (!arrived) return fail(arrived.error());
          if (!*arrived) decoded = decode_key_bytes(pending_, true);
        }
        if (decoded.length > 0) {
          pending_.erase(0, decoded.length);
          return std::move(decoded.key);
        }
        continue;
      }
      auto arrived = fill(-1);
      if (!arrived) return fail(arrived.error());
    }
  }

 private:
  PosixKeyReader() = default;

  // `active_` turns a second call, such as the destructor's after a failed read, into a no-op. A
  // cleared `g_raw_active` means the signal handler has already restored everything.
  void restore() {
    if (!active_) return;
    active_ = false;
    if (!g_raw_active) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
    g_raw_active = 0;
    put_back_reader_signal_actions();
  }

  tl::unexpected<IoError> fail(IoError error) {
    restore();
    return tl::unexpected(std::move(error));
  }

  // Appends what standard input has within `timeout_ms` (-1: wait as long as it takes); false
  // when nothing arrived in time.
  IoResult<bool> fill(int timeout_ms) {
    while (true) {
      pollfd descriptor{STDIN_FILENO, POLLIN, 0};
      const int ready = poll(&descriptor, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return tl::unexpected(last_io_error());
      if (ready == 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return tl::unexpected(last_io_error());
      // A read of 0 bytes is end of input; reporting it as an error makes read() restore the mode
      // instead of looping.
      if (n == 0) return tl::unexpected(io_error("end of input"));
      pending_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  }

  std::string pending_;
  bool active_ = true;  // this reader has not restored the mode yet
};

}  // namespace

IoResult<std::unique_ptr<KeyReader>> KeyReader::open() {
  return PosixKeyReader::make();
}

}  // namespace velmora::platform

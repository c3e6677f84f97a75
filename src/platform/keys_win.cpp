#include <windows.h>

#include <atomic>
#include <deque>

#include "platform/keys.h"

namespace velmora::platform {
namespace {

// The mode to restore, shared with the console control handler (one reader at a time).
HANDLE g_input = nullptr;
DWORD g_saved_mode = 0;
std::atomic<bool> g_raw_active{false};

// Ctrl-Break, closing the window, logoff: leave the console usable, then let Windows go on.
BOOL WINAPI restore_on_control_event(DWORD) {
  if (g_raw_active.exchange(false)) SetConsoleMode(g_input, g_saved_mode);
  return FALSE;
}

class WinKeyReader final : public KeyReader {
 public:
  ~WinKeyReader() override { restore(); }

  static IoResult<std::unique_ptr<KeyReader>> make() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || input == nullptr || !GetConsoleMode(input, &mode)) {
      return tl::unexpected(io_error("not a terminal"));
    }
    if (g_raw_active) return tl::unexpected(io_error("console input is already in use"));
    const DWORD raw =
        mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                                   ENABLE_VIRTUAL_TERMINAL_INPUT);
    g_input = input;
    g_saved_mode = mode;
    SetConsoleCtrlHandler(restore_on_control_event, TRUE);
    g_raw_active = true;
    if (!SetConsoleMode(input, raw)) {
      const IoError error = last_io_error();
      g_raw_active = false;
      SetConsoleCtrlHandler(restore_on_control_event, FALSE);
      return tl::unexpected(error);
    }
    return std::unique_ptr<KeyReader>(new WinKeyReader());
  }

  IoResult<Key> read() override {
    if (!active_) return tl::unexpected(io_error("console input is closed"));
    while (queue_.empty()) {
      if (auto taken = take_event(); !taken) {
        restore();
        return tl::unexpected(taken.error());
      }
    }
    Key key = std::move(queue_.front());
    queue_.pop_front();
    return key;
  }

  bool key_waiting() override {
    if (!active_) return false;
    while (queue_.empty()) {
      DWORD events = 0;
      if (!GetNumberOfConsoleInputEvents(g_input, &events) || events == 0) return false;
      if (!take_event()) return false;
    }
    return true;
  }

 private:
  WinKeyReader() = default;

  void restore() {
    if (!active_) return;
    active_ = false;
    if (g_raw_active.exchange(false)) SetConsoleMode(g_input, g_saved_mode);
    SetConsoleCtrlHandler(restore_on_control_event, FALSE);
  }

  // Reads one console input record (waiting for one) and queues the keys it carries.
  IoResult<void> take_event() {
    INPUT_RECORD record;
    DWORD count = 0;
    if (!ReadConsoleInputW(g_input, &record, 1, &count)) return tl::unexpected(last_io_error());
    if (count == 0 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return {};
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    char32_t character = static_cast<char16_t>(event.uChar.UnicodeChar);
    if (character >= 0xD800 && character <= 0xDBFF) {
      high_surrogate_ = character;
      return {};
    }
    if (character >= 0xDC00 && character <= 0xDFFF) {
      if (high_surrogate_ == 0) return {};
      character = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (character - 0xDC00);
    }
    high_surrogate_ = 0;
    const Key key = decode_console_key(event.wVirtualKeyCode, character, event.dwControlKeyState);
    const WORD repeat = event.wRepeatCount == 0 ? 1 : event.wRepeatCount;
    for (WORD i = 0; i < repeat; ++i) queue_.push_back(key);
    return {};
  }

  std::deque<Key> queue_;
  char32_t high_surrogate_ = 0;
  bool active_ = true;  // this reader has not restored the mode yet
};

}  // namespace

IoResult<std::unique_ptr<KeyReader>> KeyReader::open() {
  return WinKeyReader::make();
}

}  // namespace velmora::platform

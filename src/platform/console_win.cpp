#include <windows.h>

#include <cstdlib>
#include <mutex>

#include "platform/console.h"
#include "platform/win_text.h"

namespace velmora::platform {
namespace {

HANDLE handle_of(Stream stream) {
  return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

std::mutex& write_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

}  // namespace

bool is_terminal(Stream stream) { return is_console(handle_of(stream)); }

bool enable_virtual_terminal(Stream stream) {
  const HANDLE handle = handle_of(stream);
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void write(Stream stream, std::string_view text) {
  std::lock_guard lock(write_mutex());
  const HANDLE handle = handle_of(stream);
  if (is_console(handle)) {
    // The C runtime's narrow output garbles UTF-8 and escape codes in some consoles.
    const std::wstring wide = widen(text);
    const wchar_t* data = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    while (left > 0) {
      DWORD written = 0;
      if (!WriteConsoleW(handle, data, left, &written, nullptr) || written == 0) return;
      data += written;
      left -= written;
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

std::optional<unsigned> terminal_columns(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handle_of(stream), &info)) return std::nullopt;
  return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

std::optional<std::string> read_stdin_line() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (is_console(input)) {
    std::wstring line;
    wchar_t ch;
    DWORD read = 0;
    while (ReadConsoleW(input, &ch, 1, &read, nullptr) && read == 1) {
      if (ch == L'\n') return narrow_lossy(line);
      if (ch != L'\r') line += ch;
    }
    return std::nullopt;
  }
  std::string line;
  char ch;
  DWORD read = 0;
  bool any = false;
  while (ReadFile(input, &ch, 1, &read, nullptr) && read == 1) {
    any = true;
    if (ch == '\n') return line;
    if (ch != '\r') line += ch;
  }
  if (!any) return std::nullopt;
  return line;
}

void exit_process(int status) { std::_Exit(status); }

}  // namespace velmora::platform

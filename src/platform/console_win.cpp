#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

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

void write_console(HANDLE handle, std::wstring_view wide) {
  while (!wide.empty()) {
    DWORD written = 0;
    if (!WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    wide.remove_prefix(written);
  }
}

// How a console stream gets the escape sequences this program writes. Windows before 10 refuses
// ENABLE_VIRTUAL_TERMINAL_PROCESSING and Wine accepts the flag but prints the sequences as
// text; on those the few sequences in use (SGR colours, cursor up/down/forward/back/column,
// erase in display and line, cursor visibility) are carried out through the console API.
enum class Escapes { Unknown, Native, Emulated };

struct ConsoleStream {
  Escapes escapes = Escapes::Unknown;
  WORD default_attributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
  WORD attributes = default_attributes;
};

// Guarded by write_mutex().
ConsoleStream& console_stream(Stream stream) {
  static ConsoleStream streams[2];
  return streams[stream == Stream::Out ? 0 : 1];
}

// True when the console carries out an escape sequence instead of printing it: a reset written
// at the cursor must leave the cursor where it was. What a console printed instead is put back.
bool honours_escapes(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO before;
  if (!GetConsoleScreenBufferInfo(handle, &before)) return false;
  constexpr SHORT kProbeCells = 8;
  CHAR_INFO saved[kProbeCells];
  const COORD at = before.dwCursorPosition;
  const SHORT last = std::min<SHORT>(at.X + kProbeCells - 1, before.dwSize.X - 1);
  SMALL_RECT region{at.X, at.Y, last, at.Y};
  const bool have_saved =
      ReadConsoleOutputW(handle, saved, COORD{kProbeCells, 1}, COORD{0, 0}, &region) != 0;
  write_console(handle, L"\x1b[0m");
  CONSOLE_SCREEN_BUFFER_INFO after;
  if (!GetConsoleScreenBufferInfo(handle, &after)) return false;
  if (after.dwCursorPosition.X == at.X && after.dwCursorPosition.Y == at.Y) return true;
  region = SMALL_RECT{at.X, at.Y, last, at.Y};
  if (have_saved) WriteConsoleOutputW(handle, saved, COORD{kProbeCells, 1}, COORD{0, 0}, &region);
  SetConsoleCursorPosition(handle, at);
  return false;
}

// ANSI colour numbers (red 1, green 2, blue 4) to console foreground bits.
WORD console_foreground(int ansi) {
  WORD bits = 0;
  if (ansi & 1) bits |= FOREGROUND_RED;
  if (ansi & 2) bits |= FOREGROUND_GREEN;
  if (ansi & 4) bits |= FOREGROUND_BLUE;
  return bits;
}

void select_graphic_rendition(HANDLE handle, ConsoleStream& state, const std::vector<int>& codes) {
  constexpr WORD kForeground = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
  for (const int code : codes) {
    if (code == 0) {
      state.attributes = state.default_attributes;
    } else if (code == 1) {
      state.attributes |= FOREGROUND_INTENSITY;
    } else if (code == 2) {  // dim: dark grey, unless a colour is chosen
      if ((state.attributes & kForeground) == (state.default_attributes & kForeground)) {
        state.attributes =
            (state.attributes & ~(kForeground | FOREGROUND_INTENSITY)) | FOREGROUND_INTENSITY;
      }
    } else if (code == 22) {
      state.attributes &= ~FOREGROUND_INTENSITY;
    } else if (code >= 30 && code <= 37) {
      state.attributes = (state.attributes & ~kForeground) | console_foreground(code - 30);
    } else if (code == 39) {
      state.attributes =
          (state.attributes & ~kForeground) | (state.default_attributes & kForeground);
    }
  }
  SetConsoleTextAttribute(handle, state.attributes);
}

// Blanks `count` cells from `from` on, in the default colours.
void blank_cells(HANDLE handle, const ConsoleStream& state, COORD from, DWORD count) {
  DWORD done = 0;
  FillConsoleOutputCharacterW(handle, L' ', count, from, &done);
  FillConsoleOutputAttribute(handle, state.default_attributes, count, from, &done);
}

// Carries out one control sequence: ESC "[", `parameters`, `final`.
void control_sequence(HANDLE handle, ConsoleStream& state, std::string_view parameters,
                      char final) {
  const bool private_mode = !parameters.empty() && parameters.front() == '?';
  if (private_mode) parameters.remove_prefix(1);
  std::vector<int> numbers;
  int value = 0;
  bool any = false;
  for (const char c : parameters) {
    if (c >= '0' && c <= '9') {
      value = std::min(value * 10 + (c - '0'), 9999);
      any = true;
    } else if (c == ';') {
      numbers.push_back(any ? value : 0);
      value = 0;
      any = false;
    }
  }
  numbers.push_back(any ? value : 0);
  const int first = numbers.front();

  if (private_mode) {
    if (first == 25 && (final == 'h' || final == 'l')) {
      CONSOLE_CURSOR_INFO cursor;
      if (GetConsoleCursorInfo(handle, &cursor)) {
        cursor.bVisible = final == 'h';
        SetConsoleCursorInfo(handle, &cursor);
      }
    }
    return;
  }
  if (final == 'm') {
    select_graphic_rendition(handle, state, numbers);
    return;
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handle, &info)) return;
  COORD cursor = info.dwCursorPosition;
  const SHORT width = info.dwSize.X;
  const SHORT count = static_cast<SHORT>(std::max(first, 1));
  switch (final) {
    case 'A':
      cursor.Y = std::max<SHORT>(cursor.Y - count, info.srWindow.Top);
      break;
    case 'B':
      cursor.Y = std::min<SHORT>(cursor.Y + count, info.srWindow.Bottom);
      break;
    case 'C':
      cursor.X = std::min<SHORT>(cursor.X + count, width - 1);
      break;
    case 'D':
      cursor.X = std::max<SHORT>(cursor.X - count, 0);
      break;
    case 'G':
      cursor.X = std::min<SHORT>(count - 1, width - 1);
      break;
    case 'J': {
      const COORD top{0, info.srWindow.Top};
      const DWORD to_cursor = (cursor.Y - top.Y) * width + cursor.X;
      const DWORD window = (info.srWindow.Bottom - top.Y + 1) * width;
      if (first == 0) blank_cells(handle, state, cursor, window - to_cursor);
      if (first == 1) blank_cells(handle, state, top, to_cursor + 1);
      if (first == 2) blank_cells(handle, state, top, window);
      return;
    }
    case 'K': {
      const COORD line_start{0, cursor.Y};
      if (first == 0) blank_cells(handle, state, cursor, width - cursor.X);
      if (first == 1) blank_cells(handle, state, line_start, cursor.X + 1);
      if (first == 2) blank_cells(handle, state, line_start, width);
      return;
    }
    default:
      return;  // nothing else is written by this program
  }
  SetConsoleCursorPosition(handle, cursor);
}

// Writes `text` to a console that does not carry out escape sequences itself.
void write_emulated(HANDLE handle, ConsoleStream& state, std::string_view text) {
  while (!text.empty()) {
    const std::size_t escape = text.find('\x1b');
    write_console(handle, widen(text.substr(0, escape)));
    if (escape == std::string_view::npos) return;
    text.remove_prefix(escape + 1);
    if (text.empty()) return;
    if (text.front() != '[') {  // a two-character escape: nothing here uses one
      text.remove_prefix(1);
      continue;
    }
    text.remove_prefix(1);
    std::size_t end = 0;
    while (end < text.size() && (text[end] < 0x40 || text[end] > 0x7e)) ++end;
    if (end == text.size()) return;  // cut off: dropped
    control_sequence(handle, state, text.substr(0, end), text[end]);
    text.remove_prefix(end + 1);
  }
}

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// Bit 1: standard output's cursor is hidden, bit 2: standard error's.
std::atomic<int> g_hidden_cursors{0};

std::mutex& cursor_mutex() {
  static std::mutex mutex;
  return mutex;
}

int cursor_bit(Stream stream) {
  return stream == Stream::Out ? 1 : 2;
}

BOOL WINAPI show_cursor_on_control_event(DWORD);

// Through the console API rather than write(): no lock of ours, so a thread holding the write
// lock cannot keep the cursor hidden on the way out.
void show_console_cursor(Stream stream) {
  const HANDLE handle = handle_of(stream);
  CONSOLE_CURSOR_INFO cursor;
  if (!GetConsoleCursorInfo(handle, &cursor)) return;
  cursor.bVisible = TRUE;
  SetConsoleCursorInfo(handle, &cursor);
}

}  // namespace

void set_cursor_visible(Stream stream, bool visible) {
  std::lock_guard lock(cursor_mutex());
  const int bit = cursor_bit(stream);
  if (visible) {
    write(stream, kShowCursor);
    if ((g_hidden_cursors.fetch_and(~bit) & bit) == 0) return;
    if (g_hidden_cursors == 0) SetConsoleCtrlHandler(show_cursor_on_control_event, FALSE);
    return;
  }
  if (g_hidden_cursors.fetch_or(bit) == 0)
    SetConsoleCtrlHandler(show_cursor_on_control_event, TRUE);
  write(stream, kHideCursor);
}

namespace {

// Runs on its own thread: shows the hidden cursors, then lets Windows go on ending the process.
BOOL WINAPI show_cursor_on_control_event(DWORD) {
  const int hidden = g_hidden_cursors.exchange(0);
  if (hidden & 1) show_console_cursor(Stream::Out);
  if (hidden & 2) show_console_cursor(Stream::Err);
  return FALSE;
}

}  // namespace

bool is_terminal(Stream stream) {
  return is_console(handle_of(stream));
}

bool enable_virtual_terminal(Stream stream) {
  std::lock_guard lock(write_mutex());
  const HANDLE handle = handle_of(stream);
  DWORD mode = 0;
  if (!is_console(handle) || !GetConsoleMode(handle, &mode)) return false;
  ConsoleStream& state = console_stream(stream);
  if (state.escapes != Escapes::Unknown) return true;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(handle, &info)) {
    state.default_attributes = state.attributes = info.wAttributes;
  }
  const bool accepted = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                        SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  state.escapes = accepted && honours_escapes(handle) ? Escapes::Native : Escapes::Emulated;
  return true;
}

void write(Stream stream, std::string_view text) {
  std::lock_guard lock(write_mutex());
  const HANDLE handle = handle_of(stream);
  if (is_console(handle)) {
    // The C runtime's narrow output garbles UTF-8 and escape codes in some consoles.
    ConsoleStream& state = console_stream(stream);
    if (state.escapes == Escapes::Emulated) {
      write_emulated(handle, state, text);
    } else {
      write_console(handle, widen(text));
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

void exit_process(int status) {
  std::_Exit(status);
}

void exit_at_once(int status) {
  const int hidden = g_hidden_cursors.exchange(0);
  if (hidden & 1) show_console_cursor(Stream::Out);
  if (hidden & 2) show_console_cursor(Stream::Err);
  // Not ExitProcess: it would run library detach code that may wait for locks of the threads
  // it has just ended.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);
}

}  // namespace velmora::platform

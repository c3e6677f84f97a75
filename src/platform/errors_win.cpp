/*
 * Turns Windows error codes into IoError values. last_io_error passes the thread's last error to
 * io_error_from_code, which takes its wording from windows_error_text and falls back to the bare
 * number when there is none.
 */
#include <windows.h>

#include "platform/errors.h"
#include "platform/win_error_text.h"
#include "platform/win_text.h"

namespace velmora::platform {

std::string windows_error_text(unsigned long code, void* module) {
  wchar_t* buffer = nullptr;
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // Adds the module's message table to the system's, for codes that the system table lacks.
  if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  const DWORD length = FormatMessageW(flags, module, static_cast<DWORD>(code), 0,
                                      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length ? narrow_lossy(std::wstring_view(buffer, length)) : std::string();
  // FormatMessageW allocated the buffer, so it is freed here, after the text was copied.
  if (buffer != nullptr) LocalFree(buffer);
  // System messages usually end in a full stop and a line break, which would spoil text appended
  // after them.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

IoError io_error_from_code(int code) {
  std::string text = windows_error_text(static_cast<unsigned long>(code));
  if (text.empty()) text = "system error " + std::to_string(code);
  return IoError{code, std::move(text)};
}

IoError last_io_error() {
  return io_error_from_code(static_cast<int>(GetLastError()));
}

}  // namespace velmora::platform

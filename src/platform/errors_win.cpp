#include <windows.h>

#include "platform/errors.h"
#include "platform/win_text.h"

namespace velmora::platform {

IoError io_error_from_code(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length ? narrow_lossy(std::wstring_view(buffer, length))
                            : "system error " + std::to_string(code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return IoError{code, std::move(text)};
}

IoError last_io_error() {
  return io_error_from_code(static_cast<int>(GetLastError()));
}

}  // namespace velmora::platform

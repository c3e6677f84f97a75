#include <windows.h>

#include "platform/library.h"
#include "platform/win_text.h"

namespace velmora::platform {

bool host_library_loadable(const std::string& name) {
  HMODULE library = LoadLibraryExW(widen(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (library == nullptr) return false;
  FreeLibrary(library);
  return true;
}

std::span<const HostLibrary> host_usb_libraries() {
  // The carried AdbWinUsbApi.dll reaches USB through the system's WinUSB.
  return {};
}

}  // namespace velmora::platform

/*
 * Returns the path GetTempPathW reports; the length it gives leaves out the terminating null, so
 * it fits the string constructor as it is.
 */
#include <windows.h>

#include "platform/temp_dir.h"

namespace velmora::platform {

IoResult<std::filesystem::path> installer_temp_dir() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return tl::unexpected(last_io_error());
  return std::filesystem::path(std::wstring(buffer, length));
}

}  // namespace velmora::platform

#include <windows.h>

#include <system_error>

#include "platform/append_file.h"

namespace velmora::platform {

IoResult<void> append_whole(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    std::error_code code;
    std::filesystem::create_directories(path.parent_path(), code);
    if (code) return tl::unexpected(io_error_from_code(code.value()));
  }
  // FILE_APPEND_DATA alone makes every write land at the end, as O_APPEND does.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return tl::unexpected(last_io_error());
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  const IoError write_error = ok ? IoError{} : last_io_error();
  CloseHandle(file);
  if (!ok) return tl::unexpected(write_error);
  if (written != bytes.size()) {
    return tl::unexpected(io_error("the record was written only in part"));
  }
  return {};
}

}  // namespace velmora::platform

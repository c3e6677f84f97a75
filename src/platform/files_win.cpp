#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/win_text.h"

namespace velmora::platform {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool close() {
    if (!valid()) return true;
    const bool ok = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE handle_;
};

}  // namespace

bool file_has_content(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size) ||
      static_cast<std::uint64_t>(size.QuadPart) != bytes.size()) {
    return false;
  }
  std::vector<unsigned char> buffer(1 << 16);
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) ||
        read == 0) {
      return false;
    }
    if (offset + read > bytes.size() ||
        std::memcmp(buffer.data(), bytes.data() + offset, read) != 0) {
      return false;
    }
    offset += read;
  }
  return true;
}

}  // namespace velmora::platform

namespace velmora::platform {

std::string path_text(const std::filesystem::path& path) {
  return narrow_lossy(path.native());
}

}  // namespace velmora::platform

namespace velmora::platform {

bool path_exists(const std::string& path) {
  if (path.empty()) return false;
  // Backup semantics let a directory be opened; attribute access works on most locked files.
  HANDLE handle = CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(handle);
  return true;
}

bool others_can_read(const std::filesystem::path&) {
  return false;
}

}  // namespace velmora::platform

namespace velmora::platform {

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(widen(text));
}

bool file_in_use(const IoError& error) {
  // Replacing a running program or a loaded library is refused with "access denied".
  return error.code == ERROR_ACCESS_DENIED || error.code == ERROR_SHARING_VIOLATION ||
         error.code == ERROR_LOCK_VIOLATION;
}

IoResult<void> set_modified_now(const std::filesystem::path& path) {
  // Attribute access only: sharing modes do not govern it, so a reader that shares nothing does
  // not stand in the way (the C runtime's utime opens for writing and would).
  Handle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return tl::unexpected(path_error(path, last_io_error()));
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  if (!SetFileTime(file.get(), nullptr, nullptr, &now)) {
    return tl::unexpected(path_error(path, last_io_error()));
  }
  return {};
}

}  // namespace velmora::platform

#include <windows.h>

#include <string>
#include <utility>

#include "platform/file_sink.h"
#include "platform/files.h"

namespace velmora::platform {
namespace {

HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

IoResult<FileSink> FileSink::create(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += L".part-" + std::to_wstring(GetCurrentProcessId());
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return tl::unexpected(path_error(path, last_io_error()));
  return FileSink(path, std::move(temporary), reinterpret_cast<std::intptr_t>(file));
}

void FileSink::discard() {
  if (handle_ != -1) CloseHandle(as_handle(std::exchange(handle_, -1)));
  if (!committed_) {
    DeleteFileW(temporary_.c_str());
    committed_ = true;
  }
}

IoResult<void> FileSink::write(std::span<const char> bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - offset, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), bytes.data() + offset, chunk, &written, nullptr)) {
      return tl::unexpected(last_io_error());
    }
    if (written == 0) return tl::unexpected(io_error_from_code(ERROR_WRITE_FAULT));
    offset += written;
  }
  return {};
}

IoResult<void> FileSink::commit() {
  const bool closed = CloseHandle(as_handle(std::exchange(handle_, -1))) != 0;
  if (!closed || !MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    IoError error = path_error(target_, last_io_error());
    discard();
    return tl::unexpected(std::move(error));
  }
  committed_ = true;
  return {};
}

}  // namespace velmora::platform

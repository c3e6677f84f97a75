/*
 * Implements FileSource on a Win32 file handle, kept as an integer and turned back by native().
 * Opening also records the file's size; read continues from the handle's position, while read_at
 * names its offset on each call and loops until the buffer is full or the file ends.
 */
#include <windows.h>

#include <algorithm>

#include "platform/byte_source.h"

namespace velmora::platform {
namespace {

HANDLE native(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

IoResult<FileSource> open_file_source(const std::filesystem::path& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return tl::unexpected(last_io_error());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    // Taken before CloseHandle, which may replace the thread's last error.
    const IoError error = last_io_error();
    CloseHandle(file);
    return tl::unexpected(error);
  }
  return FileSource(reinterpret_cast<std::intptr_t>(file),
                    static_cast<std::uint64_t>(size.QuadPart));
}

IoResult<std::size_t> FileSource::read(char* buffer, std::size_t size) {
  // ReadFile counts in 32 bits, so one call asks for at most 1 GiB; larger requests get a short
  // read.
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD count = 0;
  if (!ReadFile(native(handle_), buffer, wanted, &count, nullptr)) {
    return tl::unexpected(last_io_error());
  }
  return static_cast<std::size_t>(count);
}

IoResult<std::size_t> FileSource::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const std::uint64_t at = offset + filled;
    OVERLAPPED position{};
    // The offset travels in two 32-bit halves: 1 << 40 gives Offset 0 and OffsetHigh 256.
    position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - filled, 1u << 30));
    DWORD count = 0;
    if (!ReadFile(native(handle_), buffer + filled, wanted, &count, &position)) {
      // With an explicit position, reading at or past the end fails with this code; it ends the
      // loop as a short count.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return tl::unexpected(last_io_error());
    }
    if (count == 0) break;
    filled += count;
  }
  return filled;
}

void FileSource::close() {
  if (handle_ != -1) CloseHandle(native(handle_));
  handle_ = -1;
}

}  // namespace velmora::platform

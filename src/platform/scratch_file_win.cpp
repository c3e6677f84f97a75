/*
 * Keeps the scratch data in a hidden file that Windows deletes when its handle closes. Reads and
 * writes pass their position in an OVERLAPPED structure, although the handle is opened for
 * synchronous use and each call blocks until done. Appends continue at size_, which clear() sets
 * back to 0 after cutting the file.
 */
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/scratch_file.h"

namespace velmora::platform {
namespace {

HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Splits a 64-bit offset into the two 32-bit halves the API takes: 0x100000005 gives Offset 5 and
// OffsetHigh 1.
OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return place;
}

}  // namespace

IoResult<ScratchFile> ScratchFile::create(const std::filesystem::path& folder) {
  // A name of its own per process and call; the file goes when its one handle closes, also when
  // the process is ended.
  static LONG counter = 0;
  // The process id separates processes, and the interlocked counter separates calls within one,
  // also when they come from several threads.
  const std::filesystem::path name =
      (folder.empty() ? std::filesystem::path(L".") : folder) /
      (L".velmora-scratch-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
       std::to_wstring(InterlockedIncrement(&counter)));
  // Share mode 0 stops others from opening the file while it is in use, and CREATE_NEW fails on an
  // existing name instead of taking that file over.
  HANDLE file = CreateFileW(
      name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null; as an integer that is -1, the
  // same value handle_ uses for "no file".
  if (file == INVALID_HANDLE_VALUE) return tl::unexpected(path_error(folder, last_io_error()));
  return ScratchFile(reinterpret_cast<std::intptr_t>(file));
}

IoResult<void> ScratchFile::append(std::span<const char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED place = at_offset(size_ + done);
    // WriteFile counts in 32 bits, so larger input goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three writes.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), bytes.data() + done, want, &written, &place)) {
      return tl::unexpected(last_io_error());
    }
    if (written == 0) return tl::unexpected(io_error("nothing was written"));
    done += written;
  }
  // Left unchanged on the error returns above, so the next append overwrites a partly written one.
  size_ += done;
  return {};
}

IoResult<std::size_t> ScratchFile::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  OVERLAPPED place = at_offset(offset);
  // A request above 1 GiB is cut to 1 GiB, so a short result does not mean the end; only 0 does.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD read = 0;
  if (!ReadFile(as_handle(handle_), buffer, want, &read, &place)) {
    // When the offset given in OVERLAPPED is at or past the end, ReadFile can fail with this code
    // instead of succeeding with 0 bytes.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return tl::unexpected(last_io_error());
  }
  return static_cast<std::size_t>(read);
}

IoResult<void> ScratchFile::clear() {
  LARGE_INTEGER start{};
  // SetEndOfFile cuts at the current file pointer, which earlier reads and writes have moved, so
  // the pointer must go to the start first.
  if (!SetFilePointerEx(as_handle(handle_), start, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(as_handle(handle_))) {
    return tl::unexpected(last_io_error());
  }
  size_ = 0;
  return {};
}

void ScratchFile::close() {
  if (handle_ != -1) CloseHandle(as_handle(std::exchange(handle_, -1)));
}

}  // namespace velmora::platform

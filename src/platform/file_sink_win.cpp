/*
 * Carries out the sink's work with Win32 calls on a HANDLE stored as an integer. Opening with no
 * sharing takes the place of a lock: while one sink has a file open, another open or a deletion of
 * it fails. create() and open_partial() hand the handle to the sink, write() fills the file, and
 * commit() or discard() closes it and sets handle_ to -1.
 */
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
  // CREATE_ALWAYS empties a file left by an earlier process that had the same id.
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return tl::unexpected(path_error(path, last_io_error()));
  return FileSink(path, std::move(temporary), reinterpret_cast<std::intptr_t>(file));
}

IoResult<FileSink> FileSink::open_partial(const std::filesystem::path& path, std::uint64_t keep) {
  std::filesystem::path partial = partial_path(path);
  // No sharing: two installer runs downloading the same file would interleave their bytes.
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) {
      return tl::unexpected(
          io_error(path_text(partial) + " is being written by another installer run"));
    }
    return tl::unexpected(last_io_error());
  }
  const auto refuse = [&](IoError error) {
    // The error argument is built before this body runs, so CloseHandle cannot disturb the
    // last-error value it was made from.
    CloseHandle(file);
    return tl::unexpected(std::move(error));
  };
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return refuse(last_io_error());
  if (static_cast<std::uint64_t>(size.QuadPart) < keep) {
    return refuse(io_error(path_text(partial) + " is shorter than the part to keep"));
  }
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(keep);
  // SetEndOfFile cuts at the current position, so the pointer has to move first. Keeping 3 of 6
  // bytes moves it to 3, drops the rest, and leaves the next write to continue there.
  if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
    return refuse(last_io_error());
  }
  return FileSink(path, std::move(partial), reinterpret_cast<std::intptr_t>(file), true);
}

bool FileSink::remove_partial(const std::filesystem::path& path,
                              const std::filesystem::path& record) {
  // A download opens the partial file without sharing, so Windows refuses to delete it then.
  if (!DeleteFileW(partial_path(path).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  // Reached only once the partial file is gone, so a refused deletion above leaves the record in
  // place.
  return DeleteFileW(record.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void FileSink::discard() {
  // -1 is the integer form of INVALID_HANDLE_VALUE and stands for an already closed file.
  if (handle_ != -1) CloseHandle(as_handle(std::exchange(handle_, -1)));
  if (!committed_) {
    if (!resumable_) DeleteFileW(temporary_.c_str());
    committed_ = true;
  }
}

bool FileSink::process_running(std::uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  // OpenProcess reports an id that names no process as an invalid parameter. Other failures, such
  // as denied access, count as running, so that process's file is kept.
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  // An ended process can still be opened while someone holds a handle to it, so the exit code
  // decides. A process that exited with the value of STILL_ACTIVE is taken for running.
  const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

IoResult<void> FileSink::write(std::span<const char> bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    // WriteFile counts in a DWORD, so a span is passed on in pieces of at most 1 MiB: 2.5 MiB goes
    // out as 1, 1 and 0.5 MiB.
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
  // The file has to be closed before the move, because a handle that shares nothing would block
  // the rename.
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

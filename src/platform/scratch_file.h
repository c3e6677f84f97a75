// A file a process writes and reads back itself (intermediate output too large to hold in
// memory), with no name anyone else sees and nothing left behind however the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/errors.h"

namespace velmora::platform {

class ScratchFile {
 public:
  // Creates an empty scratch file in `folder` (on the disk of the output it serves, so that it
  // never takes memory as a RAM-backed temporary folder would). POSIX: an unnamed file, or a
  // named one unlinked at once; Windows: a hidden name deleted when the handle closes. Fails
  // with the system's error, naming the folder.
  static IoResult<ScratchFile> create(const std::filesystem::path& folder);

  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  // Closes the file; its bytes are gone with it.
  ~ScratchFile();

  // Appends all of `bytes`. Fails with the system's error.
  IoResult<void> append(std::span<const char> bytes);
  // Reads up to `size` bytes at `offset` into `buffer`; returns how many, 0 at the end.
  IoResult<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size);
  // Empties the file for reuse. Fails with the system's error.
  IoResult<void> clear();
  // The bytes appended since creation or the last clear().
  std::uint64_t size() const { return size_; }

 private:
  explicit ScratchFile(std::intptr_t handle) : handle_(handle) {}
  void close();

  std::intptr_t handle_ = -1;  // a file descriptor, or a Windows HANDLE
  std::uint64_t size_ = 0;
};

}  // namespace velmora::platform

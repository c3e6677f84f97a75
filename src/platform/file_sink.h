// A host file written as a stream under a temporary name beside its target and renamed into
// place only once complete, so an interrupted write never leaves a file under the final name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/errors.h"

namespace velmora::platform {

class FileSink {
 public:
  // Creates (truncating) the temporary file "<path>.part-<process id>" for writing. Fails with
  // the system's error.
  static IoResult<FileSink> create(const std::filesystem::path& path);

  FileSink(FileSink&& other) noexcept;
  FileSink& operator=(FileSink&&) = delete;
  // Closes and deletes the temporary file unless commit() succeeded.
  ~FileSink();

  // Writes all of `bytes`. Interrupted writes are retried; a write that accepts no bytes is a
  // failure. Fails with the system's error.
  IoResult<void> write(std::span<const char> bytes);

  // Closes the file and renames it to the target path, replacing any file of that name. Fails
  // with the system's error, after which the temporary file is gone.
  IoResult<void> commit();

  // The temporary file's path.
  const std::filesystem::path& temporary_path() const { return temporary_; }

 private:
  FileSink(std::filesystem::path target, std::filesystem::path temporary, std::intptr_t handle)
      : target_(std::move(target)), temporary_(std::move(temporary)), handle_(handle) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::intptr_t handle_;  // file descriptor (POSIX) or HANDLE (Windows); -1 once closed
  bool committed_ = false;
};

}  // namespace velmora::platform

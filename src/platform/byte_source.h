// Readable byte sources: host files and memory, read in pieces into the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace velmora::platform {

// Something that yields bytes in order until its end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes into `buffer`; returns how many were read, 0 only at the end.
  // Fails with the system error of the underlying read.
  virtual IoResult<std::size_t> read(char* buffer, std::size_t size) = 0;
};

// The bytes of a memory range the source does not own; the range must outlive the source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  // Copies the next bytes of the range; never fails.
  IoResult<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  std::string_view bytes_;
};

// A host file open for reading; owns its system handle and closes it on destruction.
class FileSource final : public ByteSource {
 public:
  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&& other) noexcept;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;

  // Reads the next bytes of the file; reads interrupted by the system are retried.
  IoResult<std::size_t> read(char* buffer, std::size_t size) override;
  // Reads up to `size` bytes from `offset` bytes into the file; returns how many were read,
  // fewer only where the file ends. It moves read()'s position on Windows and not on POSIX,
  // so a source is read by one of the two. Fails with the system error.
  IoResult<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size);
  // The file's size in bytes as the file system reported it when the file was opened.
  std::uint64_t size() const { return size_; }

 private:
  friend IoResult<FileSource> open_file_source(const std::filesystem::path& path);

  // The whole content of a small host file; nullopt when it cannot be read or is longer than
  // `limit` bytes (a record or a checksum file, never a package).
  std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);
  FileSource(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
  void close();

  std::intptr_t handle_ = -1;  // a file descriptor, or a Windows HANDLE
  std::uint64_t size_ = 0;
};

// Opens the host file at `path` for reading and reads its size. Fails with the system error
// when the file cannot be opened or examined, and when the path names a directory.
IoResult<FileSource> open_file_source(const std::filesystem::path& path);

// The whole content of a small host file; nullopt when it cannot be read or is longer than
// `limit` bytes (a record or a checksum file, never a package).
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace velmora::platform

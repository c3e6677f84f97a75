#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/byte_source.h"

namespace velmora::platform {

IoResult<FileSource> open_file_source(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::unexpected(last_io_error());

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const IoError error = last_io_error();
    ::close(fd);
    return tl::unexpected(error);
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return tl::unexpected(io_error_from_code(EISDIR));
  }
  return FileSource(fd, static_cast<std::uint64_t>(info.st_size));
}

IoResult<std::size_t> FileSource::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle_), buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return tl::unexpected(last_io_error());
  }
}

IoResult<std::size_t> FileSource::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t count = ::pread(static_cast<int>(handle_), buffer + filled, size - filled,
                                  static_cast<off_t>(offset + filled));
    if (count == 0) break;
    if (count > 0) {
      filled += static_cast<std::size_t>(count);
    } else if (errno != EINTR) {
      return tl::unexpected(last_io_error());
    }
  }
  return filled;
}

void FileSource::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace velmora::platform

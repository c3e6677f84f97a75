#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/file_sink.h"
#include "platform/files.h"

namespace velmora::platform {

IoResult<FileSink> FileSink::create(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".part-" + std::to_string(::getpid());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return tl::unexpected(path_error(path, last_io_error()));
  return FileSink(path, std::move(temporary), fd);
}

void FileSink::discard() {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
  if (!committed_) {
    ::unlink(temporary_.c_str());
    committed_ = true;
  }
}

IoResult<void> FileSink::write(std::span<const char> bytes) {
  const int fd = static_cast<int>(handle_);
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + offset, bytes.size() - offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(last_io_error());
    if (n == 0) return tl::unexpected(io_error_from_code(EIO));
    offset += static_cast<std::size_t>(n);
  }
  return {};
}

IoResult<void> FileSink::commit() {
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::close(fd) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    IoError error = path_error(target_, last_io_error());
    discard();
    return tl::unexpected(std::move(error));
  }
  committed_ = true;
  return {};
}

}  // namespace velmora::platform

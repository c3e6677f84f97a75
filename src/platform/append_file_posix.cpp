#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/append_file.h"

namespace velmora::platform {

IoResult<void> append_whole(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    std::error_code code;
    std::filesystem::create_directories(path.parent_path(), code);
    if (code) return tl::unexpected(io_error_from_code(code.value()));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(last_io_error());
  ssize_t written = 0;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  const IoError write_error = written < 0 ? last_io_error() : IoError{};
  const bool closed = ::close(fd) == 0;
  if (written < 0) return tl::unexpected(write_error);
  if (static_cast<std::size_t>(written) != bytes.size()) {
    return tl::unexpected(io_error("the record was written only in part"));
  }
  if (!closed) return tl::unexpected(last_io_error());
  return {};
}

}  // namespace velmora::platform

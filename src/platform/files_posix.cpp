/*
 * Compares, inspects and touches host files through POSIX calls. The yes-or-no functions turn a
 * failed call into false, while set_modified_now() reports it as an error naming the path. Nothing
 * is kept between calls.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace velmora::platform {
namespace {

// Owns one descriptor and closes it on every return path; copying is deleted because two owners
// would close it twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

bool file_has_content(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat info {};
  // The size check settles most differences without reading. For empty `bytes` it settles
  // everything: an empty regular file matches and the loop never runs.
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != bytes.size()) {
    return false;
  }
  std::vector<unsigned char> buffer(1 << 16);
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // End of file here means the file shrank after its size was taken.
    if (n <= 0) return false;
    const auto count = static_cast<std::size_t>(n);
    // The file may also have grown since then; the bound keeps memcmp from reading past the end of
    // `bytes`.
    if (offset + count > bytes.size() ||
        std::memcmp(buffer.data(), bytes.data() + offset, count) != 0) {
      return false;
    }
    offset += count;
  }
  return true;
}

}  // namespace velmora::platform

namespace velmora::platform {

std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

}  // namespace velmora::platform

namespace velmora::platform {

bool path_exists(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link whose target is missing counts as not existing.
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool others_can_read(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace velmora::platform

namespace velmora::platform {

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

bool file_in_use(const IoError& error) {
  return error.code == ETXTBSY || error.code == EBUSY;
}

IoResult<void> set_modified_now(const std::filesystem::path& path) {
  // Both times become now: a null times argument.
  if (::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0) {
    // The call above follows a symbolic link because its flags are 0.
    return tl::unexpected(path_error(path, last_io_error()));
  }
  return {};
}

}  // namespace velmora::platform

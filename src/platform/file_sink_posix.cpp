/*
 * Carries out the sink's work with POSIX calls on a file descriptor. A sink starts in create() or
 * open_partial(), takes bytes through write(), and ends in commit() or discard(). handle_ becomes
 * -1 once the descriptor is given up, and committed_ marks that the temporary file needs no more
 * handling. An flock on the partial file keeps open_partial() and remove_partial() from acting on
 * it at the same time.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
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
  // O_TRUNC empties a file left by an earlier process with the same id; O_NOFOLLOW fails the open
  // when the name is a symbolic link.
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return tl::unexpected(path_error(path, last_io_error()));
  return FileSink(path, std::move(temporary), fd);
}

IoResult<FileSink> FileSink::open_partial(const std::filesystem::path& path, std::uint64_t keep) {
  std::filesystem::path partial = partial_path(path);
  // No O_TRUNC here: until the lock below is obtained, the bytes may belong to a running download.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return tl::unexpected(last_io_error());
  const auto refuse = [&](IoError error) {
    ::close(fd);
    return tl::unexpected(std::move(error));
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return refuse(last_io_error());
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return refuse(io_error(path_text(partial) + " is not a regular file of this user"));
  }
  // Two installer runs downloading the same file would interleave their bytes.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return refuse(io_error(path_text(partial) + " is being written by another installer run"));
    }
    return refuse(last_io_error());
  }
  if (static_cast<std::uint64_t>(info.st_size) < keep) {
    return refuse(io_error(path_text(partial) + " is shorter than the part to keep"));
  }
  // ftruncate does not move the file offset, hence the seek. With keep 3, "abcdef" is cut to "abc"
  // and the next write lands at offset 3 instead of 0.
  if (::ftruncate(fd, static_cast<off_t>(keep)) != 0 ||
      ::lseek(fd, static_cast<off_t>(keep), SEEK_SET) < 0) {
    return refuse(last_io_error());
  }
  return FileSink(path, std::move(partial), fd, true);
}

bool FileSink::remove_partial(const std::filesystem::path& path,
                              const std::filesystem::path& record) {
  const std::filesystem::path partial = partial_path(path);
  // O_NONBLOCK keeps the open from waiting for a writer should the name be a FIFO.
  const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) return false;
    return ::unlink(record.c_str()) == 0 || errno == ENOENT;
  }
  // The lock open_partial takes: held means a download is writing the file.
  bool removed = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && (::unlink(partial.c_str()) == 0 || errno == ENOENT)) {
    removed = ::unlink(record.c_str()) == 0 || errno == ENOENT;
  }
  ::close(fd);
  return removed;
}

void FileSink::discard() {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
  if (!committed_) {
    if (!resumable_) ::unlink(temporary_.c_str());
    committed_ = true;
  }
}

bool FileSink::process_running(std::uint32_t pid) {
  // A larger value would turn negative as a pid_t, and kill() reads negative ids as process
  // groups.
  if (pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  // Signal 0 delivers nothing and only tests for existence; EPERM still means the process is
  // there.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

IoResult<void> FileSink::write(std::span<const char> bytes) {
  const int fd = static_cast<int>(handle_);
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    // The system may take fewer bytes than offered: if it accepts 4 of 10, the next pass offers
    // the remaining 6.
    const ssize_t n = ::write(fd, bytes.data() + offset, bytes.size() - offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(last_io_error());
    if (n == 0) return tl::unexpected(io_error_from_code(EIO));
    offset += static_cast<std::size_t>(n);
  }
  return {};
}

IoResult<void> FileSink::commit() {
  // handle_ is cleared before the close, so discard() on the failure path cannot close the same
  // descriptor number again.
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::close(fd) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    // Built before discard(), whose unlink could change errno.
    IoError error = path_error(target_, last_io_error());
    discard();
    return tl::unexpected(std::move(error));
  }
  committed_ = true;
  return {};
}

}  // namespace velmora::platform

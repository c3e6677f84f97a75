/*
 * Keeps the scratch data in a file without a directory entry, which the kernel frees once its
 * descriptor is closed, even when the process is killed. Appends go to the offset held in size_
 * and reads bring their own offset, so neither uses nor moves the descriptor's file position.
 * Interrupted calls are repeated, and other failures reach the caller as errors.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/scratch_file.h"

namespace velmora::platform {
namespace {

// An unnamed file where the file system offers them (Linux), else a named one removed at once.
int open_unnamed(const std::filesystem::path& folder) {
#if defined(O_TMPFILE)
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Just these errors, which mean the kernel or file system does not support O_TMPFILE, lead on to
  // the named file; another failure, such as a missing folder, returns at once with errno still
  // set for create().
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
  // mkstemp() replaces the X characters in place, so the name has to be a writable string;
  // unlink() then uses the changed name.
  std::string name = (folder / ".velmora-scratch-XXXXXX").string();
  const int fd2 = ::mkstemp(name.data());
  if (fd2 < 0) return fd2;
  ::unlink(name.c_str());
  ::fcntl(fd2, F_SETFD, FD_CLOEXEC);
  return fd2;
}

}  // namespace

IoResult<ScratchFile> ScratchFile::create(const std::filesystem::path& folder) {
  const int fd = open_unnamed(folder.empty() ? std::filesystem::path(".") : folder);
  if (fd < 0) return tl::unexpected(path_error(folder, last_io_error()));
  return ScratchFile(fd);
}

IoResult<void> ScratchFile::append(std::span<const char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may be short: with size_ 12 and 11 bytes to add, 5 written means the next turn puts
    // the other 6 at offset 17.
    const ssize_t n = ::pwrite(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(size_ + done));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as a failure, since retrying it could loop forever.
    if (n <= 0) return tl::unexpected(n < 0 ? last_io_error() : io_error("nothing was written"));
    done += static_cast<std::size_t>(n);
  }
  // Grows only after all bytes are written; after a failure the next append starts at the old end
  // and overwrites the partial data.
  size_ += done;
  return {};
}

IoResult<std::size_t> ScratchFile::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return tl::unexpected(last_io_error());
  }
}

IoResult<void> ScratchFile::clear() {
  if (::ftruncate(static_cast<int>(handle_), 0) != 0) return tl::unexpected(last_io_error());
  size_ = 0;
  return {};
}

void ScratchFile::close() {
  // Swapping in -1 makes a second close() do nothing.
  if (handle_ != -1) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

}  // namespace velmora::platform

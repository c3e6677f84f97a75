// A host file written as a stream under a temporary name beside its target and renamed into
// place only once complete, so an interrupted write never leaves a file under the final name.
// The temporary name is either private to the process ("<name>.part-<pid>", deleted unless
// committed) or stable and resumable ("<name>.partial", kept for a later run to go on with).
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

  // Opens the resumable file partial_path(path) for writing after its first `keep` bytes (0:
  // emptied; created when missing). Unlike create()'s file it stays when the sink is destroyed
  // uncommitted. Fails with the system's error, and with an IoError of ours when the file is
  // shorter than `keep`, is not a regular file of this user (POSIX), or another process has it
  // open for writing.
  static IoResult<FileSink> open_partial(const std::filesystem::path& path, std::uint64_t keep);
  // "<path>.partial": where a download of `path` that was cut short waits to be resumed.
  static std::filesystem::path partial_path(const std::filesystem::path& path);

  // Deletes the "<name>.part-<pid>" files in `dir` whose writing process has ended (left by an
  // interrupted run); anything else, the files of running processes included, stays. Failures
  // are ignored: this only tidies up.
  static void remove_stale_temporaries(const std::filesystem::path& dir);

  // Deletes the resumable file partial_path(path), then `record` (kept beside it), unless a
  // download is writing the partial file (in this process or another); returns false then, or
  // when the deletion fails, with both left. A missing partial file counts as deleted.
  static bool remove_partial(const std::filesystem::path& path,
                             const std::filesystem::path& record);

  FileSink(FileSink&& other) noexcept;
  FileSink& operator=(FileSink&&) = delete;
  // Closes the temporary file and deletes it unless commit() succeeded or it is resumable.
  ~FileSink();

  // Writes all of `bytes`. Interrupted writes are retried; a write that accepts no bytes is a
  // failure. Fails with the system's error.
  IoResult<void> write(std::span<const char> bytes);

  // Closes the file and renames it to the target path, replacing any file of that name. Fails
  // with the system's error, after which the temporary file is gone.
  IoResult<void> commit();

  // Closes and deletes the temporary file now, a resumable one too (content that must not be
  // resumed). Does nothing after commit().
  void remove();

  // The temporary file's path.
  const std::filesystem::path& temporary_path() const { return temporary_; }

 private:
  FileSink(std::filesystem::path target, std::filesystem::path temporary, std::intptr_t handle,
           bool resumable = false)
      : target_(std::move(target)),
        temporary_(std::move(temporary)),
        handle_(handle),
        resumable_(resumable) {}
  void discard();
  // True when process `pid` still runs (or cannot be examined); false once it has ended.
  static bool process_running(std::uint32_t pid);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::intptr_t handle_;  // file descriptor (POSIX) or HANDLE (Windows); -1 once closed
  bool resumable_ = false;
  bool committed_ = false;
};

}  // namespace velmora::platform

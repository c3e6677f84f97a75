/*
 * Hands the handle and byte count from one object to another, leaving -1 and 0 behind, so the
 * destructor of a moved-from object finds nothing to close.
 */
#include "platform/scratch_file.h"

#include <utility>

namespace velmora::platform {

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(std::exchange(other.size_, 0)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    // The handle already held must be closed before it is overwritten, or it would stay open with
    // no owner.
    close();
    handle_ = std::exchange(other.handle_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ScratchFile::~ScratchFile() {
  close();
}

}  // namespace velmora::platform

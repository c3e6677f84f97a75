#include "platform/file_sink.h"

#include <utility>

namespace velmora::platform {

FileSink::FileSink(FileSink&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      handle_(std::exchange(other.handle_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

FileSink::~FileSink() {
  discard();
}

}  // namespace velmora::platform

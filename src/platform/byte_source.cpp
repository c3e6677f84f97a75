#include <algorithm>
#include <cstring>

#include "platform/byte_source.h"

namespace velmora::platform {

IoResult<std::size_t> MemorySource::read(char* buffer, std::size_t size) {
  const std::size_t count = std::min(size, bytes_.size());
  if (count != 0) std::memcpy(buffer, bytes_.data(), count);
  bytes_.remove_prefix(count);
  return count;
}

FileSource::FileSource(FileSource&& other) noexcept : handle_(other.handle_), size_(other.size_) {
  other.handle_ = -1;
}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    size_ = other.size_;
    other.handle_ = -1;
  }
  return *this;
}

FileSource::~FileSource() {
  close();
}

}  // namespace velmora::platform

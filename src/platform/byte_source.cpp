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

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  auto source = open_file_source(path);
  if (!source || source->size() > limit) return std::nullopt;
  std::string text(static_cast<std::size_t>(source->size()), '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    auto count = source->read(text.data() + filled, text.size() - filled);
    if (!count || *count == 0) return std::nullopt;
    filled += *count;
  }
  return text;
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

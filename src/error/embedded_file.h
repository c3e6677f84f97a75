// A file carried inside the executable (see cmake/embed.cmake).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace velmora {

struct EmbeddedFile {
  std::string_view name;                 // the file name it is written under
  std::span<const unsigned char> bytes;  // its whole content, in read-only memory
};

}  // namespace velmora

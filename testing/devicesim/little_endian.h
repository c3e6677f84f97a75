// Little-endian fields of the ZIP and APK signing-block formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace devicesim {

// The `width`-byte little-endian number at `at` in `bytes`; the caller keeps it in bounds.
inline std::uint64_t read_le(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

}  // namespace devicesim

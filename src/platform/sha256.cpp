/*
 * Writes each digest byte as two hex digits, high half first, so 0x0F becomes "0f" and the leading
 * zero is kept.
 */
#include "platform/sha256.h"

namespace velmora::platform {

std::string sha256_hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

}  // namespace velmora::platform

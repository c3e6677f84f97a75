#include "adb/protocol.h"

namespace velmora::adb::protocol {

std::string encode_length(std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(kLengthDigits, '0');
  for (std::size_t i = kLengthDigits; i-- > 0; size >>= 4) out[i] = kDigits[size & 0xF];
  return out;
}

std::optional<std::size_t> decode_length(std::string_view digits) {
  if (digits.size() != kLengthDigits) return std::nullopt;
  std::size_t value = 0;
  for (const char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::size_t>(digit);
  }
  return value;
}

void put_u32le(char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t get_u32le(const char* in) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

}  // namespace velmora::adb::protocol

/*
 * Encodes and decodes ADB message headers as six little-endian 32-bit words, the last being the
 * command's complement. The text helpers build the connection banner and a shell command line. No
 * state is kept between calls.
 */
#include "devicesim/adb_message.h"

#include "devicesim/wire.h"

namespace devicesim {

std::uint32_t data_check(std::string_view payload) {
  std::uint32_t sum = 0;
  // Without the cast, bytes from 0x80 up would count as negative where char is signed; 0x80 and
  // 0x01 sum to 129.
  for (char c : payload) sum += static_cast<unsigned char>(c);
  return sum;
}

std::optional<MessageHeader> parse_header(const std::array<char, kHeaderSize>& bytes) {
  const std::string_view view(bytes.data(), bytes.size());
  MessageHeader h;
  h.command = read_le32(view, 0);
  h.arg0 = read_le32(view, 4);
  h.arg1 = read_le32(view, 8);
  h.length = read_le32(view, 12);
  h.check = read_le32(view, 16);
  // For kCnxn, 0x4e584e43, the word must be 0xb1a7b1bc. The length and the data check are returned
  // as read, untested.
  if (read_le32(view, 20) != (h.command ^ 0xffffffffu)) return std::nullopt;
  return h;
}

std::string encode_message(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
                           std::string_view payload, bool with_check) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  out += le32(command);
  out += le32(arg0);
  out += le32(arg1);
  out += le32(static_cast<std::uint32_t>(payload.size()));
  out += le32(with_check ? data_check(payload) : 0);
  out += le32(command ^ 0xffffffffu);
  out.append(payload);
  return out;
}

std::string device_banner(std::string_view name, std::string_view model, std::string_view device,
                          std::string_view features) {
  std::string banner = "device::ro.product.name=";
  banner.append(name).append(";ro.product.model=").append(model);
  banner.append(";ro.product.device=").append(device).append(";features=").append(features);
  return banner;
}

std::string abb_exec_command_line(std::string_view arguments) {
  std::string line = "cmd";
  while (!arguments.empty()) {
    // "a", NUL, NUL, "b" gives cmd 'a' '' 'b'; a final NUL adds no empty argument.
    const auto nul = arguments.find('\0');
    const std::string_view arg = arguments.substr(0, nul);
    line += " '";
    for (char c : arg) {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and the quote reopened: it's becomes 'it'\''s'.
      if (c == '\'')
        line += "'\\''";
      else
        line += c;
    }
    line += "'";
    if (nul == std::string_view::npos) break;
    arguments.remove_prefix(nul + 1);
  }
  return line;
}

}  // namespace devicesim

#include "devicesim/adb_message.h"

namespace devicesim {
namespace {

std::uint32_t le32_at(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::uint32_t data_check(std::string_view payload) {
  std::uint32_t sum = 0;
  for (char c : payload) sum += static_cast<unsigned char>(c);
  return sum;
}

std::optional<MessageHeader> parse_header(const std::array<char, kHeaderSize>& bytes) {
  MessageHeader h;
  h.command = le32_at(bytes.data());
  h.arg0 = le32_at(bytes.data() + 4);
  h.arg1 = le32_at(bytes.data() + 8);
  h.length = le32_at(bytes.data() + 12);
  h.check = le32_at(bytes.data() + 16);
  if (le32_at(bytes.data() + 20) != (h.command ^ 0xffffffffu)) return std::nullopt;
  return h;
}

std::string encode_message(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
                           std::string_view payload, bool with_check) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  put_le32(out, command);
  put_le32(out, arg0);
  put_le32(out, arg1);
  put_le32(out, static_cast<std::uint32_t>(payload.size()));
  put_le32(out, with_check ? data_check(payload) : 0);
  put_le32(out, command ^ 0xffffffffu);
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
    const auto nul = arguments.find('\0');
    const std::string_view arg = arguments.substr(0, nul);
    line += " '";
    for (char c : arg) {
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

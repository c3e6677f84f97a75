/*
 * Port text becomes a port number or nothing, and the default server address keeps its built-in
 * port when the environment's text is unusable.
 */
#include "adb/device_handle.h"

#include "platform/env.h"
#include "platform/text.h"

namespace velmora::adb {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // The first character must be a digit, so "+5037" and "-1" end here before the number is read.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto value = platform::parse_unsigned(text, 65535);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

ServerAddress default_server_address() {
  ServerAddress address;
  if (const auto text = platform::env_text("ANDROID_ADB_SERVER_PORT")) {
    if (const auto port = parse_port(*text)) address.port = *port;
  }
  address.limits = limits_from_environment();
  return address;
}

}  // namespace velmora::adb

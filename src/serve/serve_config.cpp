#include "serve/serve_config.h"

#include <asio/ip/address.hpp>

#include "platform/text.h"

namespace velmora::serve {
namespace {

tl::unexpected<ServeError> refuse(std::string text) {
  return tl::unexpected<ServeError>(ServeError{std::move(text)});
}

bool travels_in_cookie(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\';
}

}  // namespace

bool is_loopback_address(std::string_view address) {
  asio::error_code code;
  const asio::ip::address parsed = asio::ip::make_address(std::string(address), code);
  return !code && parsed.is_loopback();
}

std::string address_text(std::string_view address, std::uint16_t port) {
  const bool v6 = address.find(':') != std::string_view::npos;
  return (v6 ? "[" + std::string(address) + "]" : std::string(address)) + ":" +
         std::to_string(port);
}

ServeResult<ServeConfig> serve_config(std::string_view listen, std::optional<std::string> token) {
  ServeConfig config;
  config.token = std::move(token);
  std::string_view port_text = listen;
  const std::string shown = platform::escape_for_display(listen);
  if (listen.starts_with('[')) {
    const std::size_t close = listen.find(']');
    if (close == std::string_view::npos || listen.substr(close + 1, 1) != ":") {
      return refuse("--serve " + shown + ": expected [ADDRESS]:PORT for an IPv6 address");
    }
    config.address = listen.substr(1, close - 1);
    port_text = listen.substr(close + 2);
  } else if (const std::size_t colon = listen.rfind(':'); colon != std::string_view::npos) {
    config.address = listen.substr(0, colon);
    port_text = listen.substr(colon + 1);
  }
  if (config.address == "localhost") config.address = "127.0.0.1";
  asio::error_code code;
  const asio::ip::address parsed = asio::ip::make_address(config.address, code);
  if (code || config.address.empty()) {
    return refuse("--serve " + shown + ": " + platform::escape_for_display(config.address) +
                  " is not an IP address of this machine's (use e.g. 127.0.0.1 or 0.0.0.0)");
  }
  config.address = parsed.to_string();
  const auto port = platform::parse_unsigned(port_text, 65535);
  if (!port || *port == 0 || port_text.starts_with('+')) {
    return refuse("--serve " + shown + ": the port must be a number from 1 to 65535");
  }
  config.port = static_cast<std::uint16_t>(*port);
  if (auto checked = check_config(config); !checked) return tl::unexpected(checked.error());
  return config;
}

ServeResult<void> check_config(const ServeConfig& config) {
  const std::string where = address_text(config.address, config.port);
  const std::string variable = kTokenVariable;
  if (!config.token) {
    if (is_loopback_address(config.address)) return {};
    return refuse("--serve " + where + " listens beyond this machine: set " + variable +
                  " to a secret of at least " + std::to_string(kMinTokenBytes) +
                  " characters (it is unset)");
  }
  if (config.token->size() < kMinTokenBytes) {
    return refuse(variable + " is too short: " + std::to_string(config.token->size()) +
                  " characters; set it to a secret of at least " + std::to_string(kMinTokenBytes));
  }
  for (const char c : *config.token) {
    if (!travels_in_cookie(c)) {
      return refuse(variable +
                    " holds a blank, a control character, a quote, a comma, a semicolon or a "
                    "backslash; set it to printable ASCII without them");
    }
  }
  return {};
}

}  // namespace velmora::serve

#include "serve/access.h"

namespace velmora::serve {
namespace {

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && all_digits(rest.substr(1)))) return false;
    return is_loopback_address(host.substr(1, close - 1));
  }
  const std::size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    if (!all_digits(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  const std::string name = lowered(host);
  if (name == "localhost" || name == "localhost.") return true;
  if (name.size() > 10 && name.ends_with(".localhost")) return true;
  return is_loopback_address(name);
}

bool same_secret(std::string_view given, std::string_view secret) {
  unsigned diff = given.size() == secret.size() ? 0U : 1U;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    const unsigned char theirs = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= theirs ^ static_cast<unsigned char>(secret[i]);
  }
  return diff == 0;
}

std::optional<std::string_view> cookie_value(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    const std::size_t semicolon = cookies.find(';');
    std::string_view pair = cookies.substr(0, semicolon);
    cookies =
        semicolon == std::string_view::npos ? std::string_view() : cookies.substr(semicolon + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return pair.substr(equals + 1);
    }
  }
  return std::nullopt;
}

Access judge_access(const ServeConfig& config, const RequestHead& head, const Target& target) {
  if (is_loopback_address(config.address) && !(head.host && is_loopback_host(*head.host))) {
    return Access::WrongHost;
  }
  if (!config.token) return Access::Allowed;
  const std::string_view token = *config.token;
  if (head.authorization) {
    const std::string_view value = *head.authorization;
    if (value.size() > 7 && lowered(value.substr(0, 7)) == "bearer " &&
        same_secret(value.substr(7), token)) {
      return Access::Allowed;
    }
  }
  if (const auto cookie = cookie_value(head.cookie, kTokenCookie);
      cookie && same_secret(*cookie, token)) {
    return Access::Allowed;
  }
  if (target.token && same_secret(*target.token, token)) return Access::TokenInQuery;
  return Access::NoToken;
}

}  // namespace velmora::serve

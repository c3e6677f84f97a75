#include "args/network_address.h"

#include <unordered_map>
#include <unordered_set>

#include "adb/device_handle.h"
#include "platform/text.h"

namespace velmora::args {
namespace {

using Failure = tl::unexpected<std::string>;

// DNS allows no longer name.
constexpr std::size_t kMaxHostSize = 253;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

bool is_ipv6_char(char c) {
  return platform::hex_digit_value(c) >= 0 || c == ':' || c == '.';
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string NetworkAddress::text() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

tl::expected<NetworkAddress, std::string> parse_network_address(std::string_view text) {
  const std::string quoted = platform::debug_quote(platform::utf8_lossy(text));
  const auto bad = [&](std::string_view why) {
    return Failure("not a display address (HOST[:PORT]): " + quoted + ": " + std::string(why));
  };
  if (text.empty()) return bad("empty");

  NetworkAddress address;
  std::string_view host;
  std::string_view rest;  // ":PORT" or empty
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return bad("'[' without ']'");
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
    if (host.empty() || host.find(':') == std::string_view::npos) {
      return bad("an IPv6 address goes between the brackets");
    }
    for (const char c : host) {
      if (!is_ipv6_char(c)) return bad("an IPv6 address goes between the brackets");
    }
    if (!rest.empty() && rest.front() != ':') return bad("':PORT' or nothing follows ']'");
  } else {
    const auto colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
      return bad("an IPv6 address goes in brackets, for example [fd00::7]:5555");
    }
    host = text.substr(0, colon == std::string_view::npos ? text.size() : colon);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    if (host.empty()) return bad("no host");
    if (host.front() == '-') return bad("a host name does not begin with '-'");
    for (const char c : host) {
      if (!is_name_char(c)) return bad("a host is a name of letters, digits, '-', '_' and '.'");
    }
  }
  if (host.size() > kMaxHostSize) return bad("the host is longer than 253 characters");
  address.host = std::string(host);
  if (!rest.empty()) {
    const auto port = adb::parse_port(rest.substr(1));
    if (!port) return bad("the port is a number from 1 to 65535");
    address.port = *port;
  }
  return address;
}

tl::expected<std::vector<NetworkAddress>, std::string> parse_address_list(std::string_view text) {
  std::vector<NetworkAddress> addresses;
  std::unordered_map<std::string, std::size_t> line_of;  // address text -> its line
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_blanks(line.substr(0, line.find('#')));
    if (line.empty()) continue;

    const std::string where = "line " + std::to_string(number) + ": ";
    auto address = parse_network_address(line);
    if (!address) return Failure(where + address.error());
    const auto [seen, fresh] = line_of.emplace(address->text(), number);
    if (!fresh) {
      return Failure(where + address->text() + " is already on line " +
                     std::to_string(seen->second));
    }
    if (addresses.size() == kMaxAddressesInFile) {
      return Failure(where + "more than " + std::to_string(kMaxAddressesInFile) + " addresses");
    }
    addresses.push_back(std::move(*address));
  }
  return addresses;
}

std::vector<NetworkAddress> merge_addresses(const std::vector<NetworkAddress>& first,
                                            const std::vector<NetworkAddress>& second) {
  std::vector<NetworkAddress> merged;
  std::unordered_set<std::string> seen;
  for (const auto* list : {&first, &second}) {
    for (const NetworkAddress& address : *list) {
      if (seen.insert(address.text()).second) merged.push_back(address);
    }
  }
  return merged;
}

}  // namespace velmora::args

// Addresses of displays reached over the network (ADB over TCP): HOST[:PORT] as typed after
// --connect, and the address file of --connect-file. Pure parsers over text, linear in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace velmora::args {

// The port a display's ADB daemon listens on when the address names none.
inline constexpr std::uint16_t kDefaultDisplayPort = 5555;

// The most addresses an address file may hold: far more than one station serves, few enough
// that a wrong file (a log, a binary) is refused instead of being tried line by line.
inline constexpr std::size_t kMaxAddressesInFile = 1000;

struct NetworkAddress {
  std::string host;  // a host name or IPv4 address, or an IPv6 address without its brackets
  std::uint16_t port = kDefaultDisplayPort;

  // "HOST:PORT", an IPv6 host in brackets: the text the ADB server is asked to connect and the
  // serial it then lists the display under.
  std::string text() const;
  bool operator==(const NetworkAddress&) const = default;
};

// Reads HOST[:PORT]: HOST a host name (letters, digits, '-', '_', '.'; not beginning with '-'),
// an IPv4 address or an IPv6 address in brackets ("[fd00::7]:5555"); PORT decimal digits,
// 1..65535, 5555 when left out. Fails with a one-line message quoting the text and saying what
// is wrong (an IPv6 address without brackets is named as such).
tl::expected<NetworkAddress, std::string> parse_network_address(std::string_view text);

// Reads an address file: one address per line; blanks around it, blank lines, a carriage return
// before the line feed and '#' comments (whole lines or after an address) are allowed. Fails on
// the first bad line with "line N: <problem>", also for an address already given on an earlier
// line, and for more than kMaxAddressesInFile addresses.
tl::expected<std::vector<NetworkAddress>, std::string> parse_address_list(std::string_view text);

// The addresses of `first` and then those of `second` not already among them, in order: the
// --connect addresses and the file's together, each once.
std::vector<NetworkAddress> merge_addresses(const std::vector<NetworkAddress>& first,
                                            const std::vector<NetworkAddress>& second);

}  // namespace velmora::args

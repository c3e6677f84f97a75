// Where the station's server listens, the token it asks for, and its limits; checked before the
// station touches any display.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace velmora::serve {

// The environment variable that holds the token, and the shortest token taken.
inline constexpr const char* kTokenVariable = "VELMORA_SERVE_TOKEN";
inline constexpr std::size_t kMinTokenBytes = 16;

// The server's own error: a sentence for the technician, naming what was found and what to set.
struct ServeError {
  std::string text;
  const std::string& message() const { return text; }
};
template <class T>
using ServeResult = tl::expected<T, ServeError>;

// What the server allows any client: a slow or hostile client costs at most these.
struct Limits {
  std::size_t head_bytes = 16 * 1024;           // request line and headers; 431 beyond
  std::size_t connections = 64;                 // open at once; more are closed at once
  std::chrono::milliseconds head_time{10'000};  // for a request to arrive whole
  std::size_t viewers = 32;                     // live pages (/events streams) at once
  // A response or an event not taken by the client in this time drops the connection.
  std::chrono::milliseconds write_time{5'000};
  std::chrono::milliseconds tick{250};  // how often viewers are sent what changed
};

struct ServeConfig {
  std::string address = "127.0.0.1";  // an IP address
  std::uint16_t port = 0;             // 0: a free port, chosen by the system (tests)
  std::optional<std::string> token;   // the secret every request must carry; none on loopback
  Limits limits;
};

// "[ADDRESS:]PORT" (an IPv6 address in brackets; "localhost" for 127.0.0.1; 127.0.0.1 when
// left out) with the token as VELMORA_SERVE_TOKEN gave it (nullopt when unset), checked by
// check_config. Fails naming what is wrong and, for the token, the variable to set.
ServeResult<ServeConfig> serve_config(std::string_view listen, std::optional<std::string> token);

// Fails, naming VELMORA_SERVE_TOKEN, when the address is not loopback and no token is set, and
// whenever a token is set that is shorter than kMinTokenBytes or holds a character that cannot
// travel in a header or a cookie (blanks, controls, quotes, commas, semicolons, backslashes).
ServeResult<void> check_config(const ServeConfig& config);

// True for an address in 127.0.0.0/8 or ::1; false for anything else, a non-address included.
bool is_loopback_address(std::string_view address);

// "ADDRESS:PORT" as a browser's address bar takes it (IPv6 in brackets).
std::string address_text(std::string_view address, std::uint16_t port);

}  // namespace velmora::serve

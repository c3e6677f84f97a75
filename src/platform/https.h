// HTTPS GET requests to the package server: one fresh client per request, the body read as a
// stream. The settings are fixed: GET with only the headers the caller names, redirects followed
// only to HTTPS addresses, the proxy variables of the environment honoured, server certificates
// verified against the public roots (plus the PEM bundle named by VELMORA_EXTRA_CA_FILE, when
// set), the user agent "velmora-installer/<version>", and limits on silence, never on duration.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/errors.h"

namespace velmora::platform {

// One response header as received: name in lower case, value without surrounding blanks.
struct HttpHeader {
  std::string name;
  std::string value;
};

template <class T>
using HttpsResult = tl::expected<T, HttpsError>;

// Longest wait for a connection to be set up (name lookup, TCP, proxy and TLS handshakes).
inline constexpr std::chrono::seconds kHttpsConnectLimit{30};
// Longest silence while waiting for the response or for more of its body. A transfer that keeps
// receiving bytes, however slowly, is never cut.
inline constexpr std::chrono::seconds kHttpsStallLimit{60};

// The stall limit in force: kHttpsStallLimit, unless VELMORA_TEST_STALL_SECONDS holds a whole
// number of seconds from 1 to 3600 (a hook for tests, which cannot wait a minute).
std::chrono::seconds https_stall_limit();

// An HTTPS GET in flight: the final response's status and headers, then its body as a stream.
// Owns the connection; destroying it abandons whatever of the body is still unread.
class HttpsGet {
 public:
  // Sends the GET for `url` with `request_headers` added (sent again on every redirect hop) and
  // waits for the final response (after redirects). Fails with an HttpsError naming the URL and
  // the step for: an address that is not https://, a proxy, connection or TLS failure, a
  // connection not set up within kHttpsConnectLimit, no response within the stall limit, a
  // redirect to a non-HTTPS address, or an error status (>= 400, kept in the error's `status`),
  // whose body is then not read.
  static HttpsResult<HttpsGet> open(std::string_view url,
                                    const std::vector<HttpHeader>& request_headers = {});

  HttpsGet(HttpsGet&&) noexcept;
  HttpsGet& operator=(HttpsGet&&) noexcept;
  ~HttpsGet();

  // The address that was asked for (before any redirect).
  const std::string& url() const;
  // The final response's status code.
  int status() const;
  // The final response's headers in the order received.
  const std::vector<HttpHeader>& headers() const;
  // True once read() failed because the server sent nothing within the stall limit.
  bool stalled() const;

  // Reads up to buffer.size() bytes of the body into `buffer`; returns the count, 0 once the body
  // has ended. Fails with an HttpsError when the connection breaks, the body is cut short, or no
  // byte arrives within the stall limit.
  HttpsResult<std::size_t> read(std::span<char> buffer);

 private:
  struct Impl;
  explicit HttpsGet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The user agent sent with every request: "velmora-installer/" followed by the version.
std::string https_user_agent();

// Returns the values of every header named `name` (compared without regard to case).
std::vector<std::string_view> header_values(const std::vector<HttpHeader>& headers,
                                            std::string_view name);

}  // namespace velmora::platform

// HTTPS GET requests to the package server: one fresh client per request, the body read as a
// stream. The settings are fixed: GET with no header of ours, redirects followed only to HTTPS
// addresses, the proxy variables of the environment honoured, server certificates verified
// against the public roots (plus the PEM bundle named by VELMORA_EXTRA_CA_FILE, when set), and
// the user agent "velmora-installer/<version>".
#pragma once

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

// An HTTPS GET in flight: the final response's status and headers, then its body as a stream.
// Owns the connection; destroying it abandons whatever of the body is still unread.
class HttpsGet {
 public:
  // Sends the GET for `url` and waits for the final response (after redirects). Fails with an
  // HttpsError naming the URL and the step for: an address that is not https://, a proxy,
  // connection or TLS failure, a redirect to a non-HTTPS address, or an error status (>= 400),
  // whose body is then not read.
  static HttpsResult<HttpsGet> open(std::string_view url);

  HttpsGet(HttpsGet&&) noexcept;
  HttpsGet& operator=(HttpsGet&&) noexcept;
  ~HttpsGet();

  // The address that was asked for (before any redirect).
  const std::string& url() const;
  // The final response's status code.
  int status() const;
  // The final response's headers in the order received.
  const std::vector<HttpHeader>& headers() const;

  // Reads up to buffer.size() bytes of the body into `buffer`; returns the count, 0 once the body
  // has ended. Fails with an HttpsError when the connection breaks or the body is cut short.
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

// Pure helpers of the Windows HTTPS client, kept portable so that they are tested on every
// host: redirect targets, proxy settings from the environment's values, raw response headers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/https.h"

namespace velmora::platform {

// Resolves a Location header value against the absolute address `base` it came from: an
// absolute address is returned as is, "//host/..." keeps the scheme, "/path" the origin, and
// anything else is taken relative to the folder of `base` (its query and fragment dropped).
std::string resolve_location(std::string_view base, std::string_view location);

// Decodes "%XX" escapes (either case); a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The proxy of an https:// request, as WinHTTP takes it.
struct ProxySettings {
  std::string server;          // "host:port"; empty: no proxy named
  std::string bypass;          // WinHTTP bypass list (entries joined by ';'), built from NO_PROXY
  std::string user, password;  // percent-decoded credentials of the proxy address
  bool disabled = false;       // NO_PROXY holds "*": no proxy for any host
};

// Reads the proxy the way curl does for https:// addresses: `proxy` is the first non-blank
// value of https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY (empty: none), `no_proxy` that of
// no_proxy, NO_PROXY. An optional "http://" scheme, "user:password@" and a trailing path are
// accepted. NO_PROXY entries are separated by commas or blanks; "name" bypasses the name and
// its subdomains, ".name" only the subdomains, CIDR ranges are skipped (WinHTTP has none).
// Fails with an HttpsError naming the proxy when its scheme is not http.
HttpsResult<ProxySettings> parse_proxy_settings(std::string_view proxy, std::string_view no_proxy);

// `text` without spaces, tabs, CRs and LFs at either end.
std::string_view trim_blanks(std::string_view text);

// Splits a raw response head (status line, then "name: value" lines, CRLF-separated) into
// headers: names in lower case, values without surrounding blanks, lines without ':' skipped.
std::vector<HttpHeader> parse_raw_headers(std::string_view raw);

}  // namespace velmora::platform

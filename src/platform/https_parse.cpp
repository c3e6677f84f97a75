#include "platform/https_parse.h"

#include <algorithm>

#include "platform/text.h"

namespace velmora::platform {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

}  // namespace

std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string resolve_location(std::string_view base, std::string_view location) {
  const std::size_t scheme_end = location.find("://");
  if (scheme_end != std::string_view::npos &&
      location.find_first_of("/?#") > scheme_end) {  // absolute address
    return std::string(location);
  }
  const std::size_t authority = base.find("://") + 3;
  if (location.starts_with("//")) {
    return std::string(base.substr(0, authority - 2)) + std::string(location);
  }
  const std::size_t path_start = base.find('/', authority);
  const std::string origin(base.substr(0, path_start));
  if (location.starts_with("/")) return origin + std::string(location);
  std::string_view directory = path_start == std::string_view::npos ? "/" : base.substr(path_start);
  directory = directory.substr(0, directory.find_first_of("?#"));
  directory = directory.substr(0, directory.rfind('/') + 1);
  return origin + std::string(directory) + std::string(location);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

HttpsResult<ProxySettings> parse_proxy_settings(std::string_view proxy, std::string_view no_proxy) {
  ProxySettings settings;
  if (proxy.empty()) return settings;
  std::string_view rest = proxy;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    if (ascii_lower(rest.substr(0, scheme)) != "http") {
      return tl::unexpected(HttpsError{"the proxy " + std::string(proxy) +
                                       " is not supported: only http:// "
                                       "proxies can be used on Windows"});
    }
    rest.remove_prefix(scheme + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = rest.substr(0, at);
    const std::size_t colon = credentials.find(':');
    settings.user = percent_decode(credentials.substr(0, colon));
    if (colon != std::string_view::npos) {
      settings.password = percent_decode(credentials.substr(colon + 1));
    }
    rest.remove_prefix(at + 1);
  }
  settings.server = std::string(rest);
  std::string_view list = no_proxy;
  while (!list.empty()) {
    const std::size_t separator = list.find_first_of(", ");
    const std::string_view entry = trim_blanks(list.substr(0, separator));
    list = separator == std::string_view::npos ? std::string_view() : list.substr(separator + 1);
    if (entry.empty()) continue;
    if (entry == "*") settings.disabled = true;
    if (entry.find('/') != std::string_view::npos) continue;  // a CIDR range
    if (!settings.bypass.empty()) settings.bypass += ";";
    if (entry.front() == '.') {
      settings.bypass += "*" + std::string(entry);
    } else {
      settings.bypass += std::string(entry) + ";*." + std::string(entry);
    }
  }
  return settings;
}

std::vector<HttpHeader> parse_raw_headers(std::string_view raw) {
  std::vector<HttpHeader> headers;
  std::size_t pos = raw.find("\r\n");  // the status line comes first
  while (pos != std::string_view::npos && pos < raw.size()) {
    pos += 2;
    const std::size_t end = raw.find("\r\n", pos);
    const std::string_view line =
        raw.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back(
        {ascii_lower(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return headers;
}

}  // namespace velmora::platform

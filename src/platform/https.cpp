/*
 * The parts of the HTTPS client that need no connection: stall limit, user agent and header
 * lookup.
 */
#include "platform/https.h"

#include "platform/env.h"
#include "platform/text.h"

namespace velmora::platform {
namespace {

// Touches ASCII letters only, so the result does not depend on the locale.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::chrono::seconds https_stall_limit() {
  if (const auto value = env_text("VELMORA_TEST_STALL_SECONDS")) {
    // A value that is 0 or does not parse is ignored, and the normal limit applies.
    if (const auto seconds = parse_unsigned(*value, 3600); seconds && *seconds >= 1) {
      return std::chrono::seconds(*seconds);
    }
  }
  return kHttpsStallLimit;
}

std::string https_user_agent() {
  return "velmora-installer/" VELMORA_VERSION;
}

std::vector<std::string_view> header_values(const std::vector<HttpHeader>& headers,
                                            std::string_view name) {
  std::vector<std::string_view> values;
  for (const HttpHeader& header : headers) {
    // The views point into headers, which must outlive the result.
    if (equal_ignoring_case(header.name, name)) values.emplace_back(header.value);
  }
  return values;
}

}  // namespace velmora::platform

// Request heads as a browser, a script or anyone on the network sends them to the station's
// server: where a head ends, what it says, its target, and who it lets in.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "serve/access.h"
#include "serve/http_request.h"

using namespace velmora;

namespace {

bool is_substring(std::string_view part, std::string_view whole) {
  return whole.find(part) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  // The end is the same whether the bytes come whole or a piece at a time, and lies within them.
  const auto whole = serve::head_end(text);
  if (whole) VELMORA_FUZZ_CHECK(*whole <= text.size() && text[*whole - 1] == '\n');
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 7;
  std::optional<std::size_t> found;
  std::size_t from = 0;
  for (std::size_t have = 0; have < text.size() && !found;) {
    have = std::min(text.size(), have + piece);
    found = serve::head_end(text.substr(0, have), from);
    from = have;
  }
  VELMORA_FUZZ_CHECK(found == whole);

  const serve::HeadParse parsed = serve::parse_request_head(text.substr(0, whole.value_or(size)));
  if (!parsed.head) {
    VELMORA_FUZZ_CHECK(parsed.fault.status == 400 || parsed.fault.status == 505);
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(parsed.fault.what));
    return 0;
  }
  const serve::RequestHead& head = *parsed.head;
  VELMORA_FUZZ_CHECK(!head.method.empty() && is_substring(head.method, text));
  VELMORA_FUZZ_CHECK(head.target.starts_with('/') && is_substring(head.target, text));
  if (head.host) VELMORA_FUZZ_CHECK(is_substring(*head.host, text));
  if (head.authorization) VELMORA_FUZZ_CHECK(is_substring(*head.authorization, text));
  VELMORA_FUZZ_CHECK(head.cookie.size() <= text.size());

  const auto target = serve::parse_target(head.target);
  if (!target) return 0;
  // Decoding only ever shortens; a path re-encoded decodes to itself.
  VELMORA_FUZZ_CHECK(target->path.size() <= head.target.size());
  const auto again = serve::parse_target(serve::percent_encoded(target->path));
  VELMORA_FUZZ_CHECK(again && again->path == target->path && !again->token);

  // With a token, nothing but the token lets a request in.
  serve::ServeConfig config;
  config.token = "0123456789abcdef";
  const serve::Access access = serve::judge_access(config, head, *target);
  if (access == serve::Access::Allowed) {
    VELMORA_FUZZ_CHECK(
        is_substring("0123456789abcdef", head.cookie) ||
        (head.authorization && is_substring("0123456789abcdef", *head.authorization)));
  }
  if (access == serve::Access::TokenInQuery) VELMORA_FUZZ_CHECK(target->token == config.token);
  if (access != serve::Access::WrongHost) {
    VELMORA_FUZZ_CHECK(head.host && serve::is_loopback_host(*head.host));
  }
  return 0;
}

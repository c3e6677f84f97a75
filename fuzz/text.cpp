// The text helpers every reader of peer bytes goes through before showing them: UTF-8 repair,
// diagnostic quoting, trimming, decimal numbers, code point decoding.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/text.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);

  const bool valid = platform::is_valid_utf8(bytes);
  const std::string lossy = platform::utf8_lossy(bytes);
  VELMORA_FUZZ_CHECK(platform::is_valid_utf8(lossy));
  VELMORA_FUZZ_CHECK(lossy.size() <= 3 * size);
  if (valid) VELMORA_FUZZ_CHECK(lossy == bytes);
  VELMORA_FUZZ_CHECK(platform::utf8_lossy(lossy) == lossy);

  // Decoding and encoding again gives back well-formed text unchanged.
  std::string reencoded;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t before = pos;
    const char32_t cp = platform::next_code_point(bytes, pos);
    VELMORA_FUZZ_CHECK(pos > before && pos <= bytes.size());
    platform::append_utf8(reencoded, cp);
  }
  VELMORA_FUZZ_CHECK(reencoded == lossy);

  // A quoted diagnostic stays on one line and is printable as it is.
  const std::string quoted = platform::debug_quote(bytes);
  VELMORA_FUZZ_CHECK(platform::is_valid_utf8(quoted));
  VELMORA_FUZZ_CHECK(quoted.find_first_of("\r\n") == std::string::npos);
  VELMORA_FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');

  // What a display sends is shown inert, the same once escaped again, and a block of lines keeps
  // exactly its line feeds.
  const std::string shown = platform::escape_for_display(bytes);
  VELMORA_FUZZ_CHECK(fuzz::terminal_inert(shown, false));
  VELMORA_FUZZ_CHECK(platform::escape_for_display(shown) == shown);
  const std::string block = platform::escape_for_display(bytes, platform::TextShape::Lines);
  VELMORA_FUZZ_CHECK(fuzz::terminal_inert(block, true));
  VELMORA_FUZZ_CHECK(std::count(block.begin(), block.end(), '\n') ==
                     std::count(bytes.begin(), bytes.end(), '\n'));
  // Text that needs no escape is shown as it is.
  if (fuzz::terminal_inert(bytes, false)) VELMORA_FUZZ_CHECK(shown == bytes);

  const std::string_view trimmed = platform::trim(bytes);
  VELMORA_FUZZ_CHECK(trimmed.data() >= bytes.data() &&
                     trimmed.data() + trimmed.size() <= bytes.data() + bytes.size());
  VELMORA_FUZZ_CHECK(platform::trim(trimmed) == trimmed);

  if (const auto number = platform::parse_unsigned(bytes, UINT64_MAX)) {
    std::string_view digits = bytes;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    VELMORA_FUZZ_CHECK(std::to_string(*number) == digits);
  }
  return 0;
}

/*
 * Reads a SHA-256 digest from the text of a sidecar in two steps: find the single line that has
 * content, then decode its first 64 characters. Either step gives nullopt as soon as the text does
 * not fit.
 */
#include "packages/sha256_sidecar.h"

#include "platform/text.h"

namespace velmora::packages {
namespace {

// Counting '\r' as a blank is what makes CRLF line ends work, as lines are split at '\n' alone.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<platform::Sha256Digest> parse_sha256_sidecar(std::string_view text) {
  std::optional<std::string_view> content;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim_blanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    if (content) return std::nullopt;  // a list of several files is not this file's sidecar
    content = line;
  }
  if (!content) return std::nullopt;
  platform::Sha256Digest digest{};
  constexpr std::size_t kDigits = 2 * digest.size();
  // A 65th character must be a blank, so a longer digest is refused and not cut to 64 digits.
  if (content->size() < kDigits || (content->size() > kDigits && !is_blank((*content)[kDigits]))) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = platform::hex_digit_value((*content)[2 * i]);
    const int low = platform::hex_digit_value((*content)[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The high digit comes first: "1b" gives 1 * 16 + 11 = 27.
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

}  // namespace velmora::packages

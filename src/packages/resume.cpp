/*
 * Picks the validator that guards a resumed download, reads the range a server answers with, and
 * converts the record of a partial file to text and back. The functions share no state, and each
 * reader gives nullopt when its input does not fit.
 */
#include "packages/resume.h"

#include "platform/text.h"

namespace velmora::packages {

std::optional<std::string> resume_validator(const std::vector<platform::HttpHeader>& headers) {
  const auto etags = platform::header_values(headers, "etag");
  if (!etags.empty()) {
    // The length test keeps out a lone quote, which would be both front and back. A weak tag
    // starts with W and fails the front test, so control falls through to the date.
    const std::string_view etag = etags.front();
    // A strong entity tag is a quoted string; anything else (weak or malformed) is not used.
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') return std::string(etag);
  }
  const auto modified = platform::header_values(headers, "last-modified");
  if (!modified.empty() && !modified.front().empty()) return std::string(modified.front());
  return std::nullopt;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  // With the slash before the dash, the length slash - dash - 1 below would wrap around. For
  // "1-2/3" the dash is at 1 and the slash at 3, which leaves one digit for the last byte.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
    // parse_unsigned takes a leading '+', which has no place here.
    if (digits.empty() || digits.front() == '+') return std::nullopt;
    return platform::parse_unsigned(digits, UINT64_MAX);
  };
  const auto first = number(value.substr(0, dash));
  const auto last = number(value.substr(dash + 1, slash - dash - 1));
  const auto total = number(value.substr(slash + 1));
  // The last byte is inclusive, so it must stay below the total: 199 of 200 passes and 199 of 199
  // does not. A total of 0 cannot pass.
  if (!first || !last || !total || *last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// Neither field may hold a line feed, or the text would not read back as this record.
std::string format_partial_record(const PartialRecord& record) {
  return record.url + "\n" + record.validator + "\n";
}

std::optional<PartialRecord> parse_partial_record(std::string_view text) {
  const std::size_t first_end = text.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  const std::string_view url = text.substr(0, first_end);
  std::string_view rest = text.substr(first_end + 1);
  // The final line feed is required, so a text cut off before it is refused instead of yielding a
  // shortened validator.
  if (!rest.ends_with('\n')) return std::nullopt;
  rest.remove_suffix(1);
  if (url.empty() || rest.empty() || rest.find('\n') != std::string_view::npos) {
    return std::nullopt;
  }
  return PartialRecord{std::string(url), std::string(rest)};
}

}  // namespace velmora::packages

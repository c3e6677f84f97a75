// Response headers from the package server: the "content-length" value and the declared body
// length of a header list. Input lines are "name: value" headers.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "packages/webrequest.h"

using namespace velmora;

namespace {

// The decimal digits of `value` as a well-formed header states it: no sign, no leading zeros.
std::string canonical(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
  return std::string(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  const auto length = packages::parse_content_length(text);
  if (length) VELMORA_FUZZ_CHECK(std::to_string(*length) == canonical(text));

  std::vector<platform::HttpHeader> headers;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The HTTPS layer hands over values without surrounding blanks.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  const auto declared = packages::declared_length(headers, "https://127.0.0.1/f.apk");
  if (!declared) {
    VELMORA_FUZZ_CHECK(declared.error().kind() == ErrorKind::HttpError);
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(declared.error().message()));
    return 0;
  }
  if (*declared) {
    // A declared length is what every content-length header said.
    const auto values = platform::header_values(headers, "content-length");
    VELMORA_FUZZ_CHECK(!values.empty());
    for (std::string_view value : values) {
      VELMORA_FUZZ_CHECK(packages::parse_content_length(value) == **declared);
    }
  }
  return 0;
}

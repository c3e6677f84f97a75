#include "packages/certificate_key.h"

#include <cstdint>

namespace velmora::packages {
namespace {

constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kExplicitVersion = 0xA0;  // [0] EXPLICIT, constructed

struct Element {
  unsigned char tag = 0;
  std::string_view whole;    // tag, length and content
  std::string_view content;  // the content alone
};

// Takes the next DER element off the front of `rest`; nullopt when it is not one (high tag
// numbers, which no field walked here uses, count as not one).
std::optional<Element> take_element(std::string_view& rest) {
  if (rest.size() < 2) return std::nullopt;
  const auto tag = static_cast<unsigned char>(rest[0]);
  if ((tag & 0x1F) == 0x1F) return std::nullopt;
  const auto first = static_cast<unsigned char>(rest[1]);
  std::size_t header = 2;
  std::uint64_t length = first;
  if (first >= 0x80) {
    // Long form: 1 to 4 length bytes (0x80, indefinite, is BER, not DER), minimal.
    const std::size_t count = first & 0x7F;
    if (count == 0 || count > 4 || rest.size() < 2 + count) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      length = length << 8 | static_cast<unsigned char>(rest[2 + i]);
    }
    if (static_cast<unsigned char>(rest[2]) == 0 || length < 0x80) return std::nullopt;
    header += count;
  }
  if (length > rest.size() - header) return std::nullopt;
  const auto size = static_cast<std::size_t>(length);
  Element element{tag, rest.substr(0, header + size), rest.substr(header, size)};
  rest.remove_prefix(header + size);
  return element;
}

// The next element of `rest` when it carries `tag`.
std::optional<Element> take(std::string_view& rest, unsigned char tag) {
  auto element = take_element(rest);
  if (!element || element->tag != tag) return std::nullopt;
  return element;
}

}  // namespace

std::optional<std::string_view> certificate_public_key(std::string_view certificate) {
  std::string_view rest = certificate;
  const auto whole = take(rest, kSequence);
  if (!whole || !rest.empty()) return std::nullopt;
  std::string_view body = whole->content;
  const auto tbs = take(body, kSequence);
  if (!tbs) return std::nullopt;
  // TBSCertificate: [0] version (absent for v1), serialNumber, signature, issuer, validity,
  // subject, subjectPublicKeyInfo, ...
  std::string_view fields = tbs->content;
  if (!fields.empty() && static_cast<unsigned char>(fields[0]) == kExplicitVersion &&
      !take(fields, kExplicitVersion)) {
    return std::nullopt;
  }
  if (!take(fields, kInteger)) return std::nullopt;
  for (int skipped = 0; skipped < 4; ++skipped) {  // signature, issuer, validity, subject
    if (!take(fields, kSequence)) return std::nullopt;
  }
  const auto key = take(fields, kSequence);
  if (!key) return std::nullopt;
  return key->whole;
}

}  // namespace velmora::packages

#include "packages/signer_pins.h"

#include "platform/text.h"

namespace velmora::packages {
namespace {

constexpr std::size_t kDigestDigits = 64;
// The most of a refused entry a message quotes: a digest and a few characters more.
constexpr std::size_t kQuoted = 72;

// The digest `entry` names, lower-cased; nullopt when it is not 64 hex digits.
std::optional<std::string> digest_of(std::string_view entry) {
  if (entry.size() != kDigestDigits) return std::nullopt;
  std::string digest;
  digest.reserve(kDigestDigits);
  for (const char c : entry) {
    if (platform::hex_digit_value(c) < 0) return std::nullopt;
    digest.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return digest;
}

}  // namespace

tl::expected<SignerPins, std::string> parse_signer_pins(std::string_view list) {
  SignerPins pins;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = platform::trim(list.substr(0, comma));
    if (!entry.empty()) {
      auto digest = digest_of(entry);
      if (!digest) {
        return tl::unexpected("not a certificate SHA-256 digest (64 hex digits): " +
                              platform::debug_quote(entry.substr(0, kQuoted)) +
                              (entry.size() > kQuoted ? "..." : ""));
      }
      pins.insert(std::move(*digest));
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return pins;
}

tl::expected<TrustedSigners, std::string> trusted_signers(std::string_view built_in,
                                                          const SignerEnvLookup& env) {
  const std::string variable = kTrustedSignersVariable;
  if (const auto value = env(kTrustedSignersVariable)) {
    auto pins = parse_signer_pins(*value);
    if (!pins) return tl::unexpected(variable + ": " + pins.error());
    if (!pins->empty())
      return TrustedSigners{std::move(*pins), TrustedSigners::Source::Environment};
  }
  auto pins = parse_signer_pins(built_in);
  if (!pins) return tl::unexpected(variable + " (built in): " + pins.error());
  return TrustedSigners{std::move(*pins), TrustedSigners::Source::Build};
}

}  // namespace velmora::packages

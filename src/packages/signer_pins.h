// The APK signers a run trusts: certificate SHA-256 digests pinned when the installer is built
// (CMake cache variable VELMORA_TRUSTED_SIGNERS), replaced at run time by the environment
// variable of the same name. One set covers every APK a run installs.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace velmora::packages {

inline constexpr char kTrustedSignersVariable[] = "VELMORA_TRUSTED_SIGNERS";

// Signer digests, each 64 lower-case hex digits (the form of ApkSigner::digest). Empty: nothing
// is pinned.
using SignerPins = std::set<std::string, std::less<>>;

// The digests of a comma-separated list. Blanks around an entry and empty entries are ignored,
// upper-case hex digits are read as lower-case (tools print either), repeats count once. Fails
// with "not a certificate SHA-256 digest (64 hex digits): "ENTRY"" (the entry quoted on one line,
// its first 72 bytes and "..." when longer) for the first entry that is anything else.
tl::expected<SignerPins, std::string> parse_signer_pins(std::string_view list);

// The pins a run decided on, which every package source is made with: there is no default, so a
// source without pins is one made with none() on purpose.
class SignerPinning {
 public:
  // Nothing pinned: files are judged, their digests recorded, and none is refused.
  static SignerPinning none() { return SignerPinning({}); }
  // `pins`; empty pins are none().
  static SignerPinning of(SignerPins pins) { return SignerPinning(std::move(pins)); }

  const SignerPins& pins() const { return pins_; }
  bool pinned() const { return !pins_.empty(); }

 private:
  explicit SignerPinning(SignerPins pins) : pins_(std::move(pins)) {}
  SignerPins pins_;
};

// The run's pins and where they came from.
struct TrustedSigners {
  enum class Source { Build, Environment };
  SignerPins pins;
  Source source = Source::Build;
};

// Reads an environment variable as text; nullopt when unset or not valid text.
using SignerEnvLookup = std::function<std::optional<std::string>(const char*)>;

// The run's pins: the environment's VELMORA_TRUSTED_SIGNERS when it names a digest, else
// `built_in` (the build's list; see built_in_signer_pins). A value of blanks and commas counts as
// unset, so a variable left empty never turns pinning off. Fails with the line of a usage error
// for the list in force: "VELMORA_TRUSTED_SIGNERS: not a certificate ..." (for the build's list,
// "VELMORA_TRUSTED_SIGNERS (built in): ...").
tl::expected<TrustedSigners, std::string> trusted_signers(std::string_view built_in,
                                                          const SignerEnvLookup& env);

// The build's list as configured, unparsed; empty when the build pins nothing.
std::string_view built_in_signer_pins();

}  // namespace velmora::packages

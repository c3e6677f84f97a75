// Whether an APK is signed by pinned signers alone, judged before any byte of it reaches a
// display: the display checks the signature it installs against the signer's key, and this check
// makes sure that key belongs to a pinned certificate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "packages/apk_signers.h"
#include "packages/signer_pins.h"

namespace velmora::packages {

struct SignerVerdict {
  // At least one v2, v3 or v3.1 signer, and every signer of every such block has a pinned
  // certificate that carries the signer's public key.
  bool trusted = false;
  // Each signer digest read, once, in file order: what the install record keeps, pinned or not.
  // At most kMaxSignersPerBlock of each scheme block are read.
  std::vector<std::string> digests;
  // The signers found past kMaxSignersPerBlock in overfull blocks, counted but not read.
  std::uint64_t more_signers = 0;
  // When not trusted: what was found, in words that follow the file's name ("is signed by
  // 3f9a... (v2, v3), which is not pinned", "has 16000 signers in its v2 block, ...", "has only
  // a v1 (JAR) signature ...", "is not signed", "cannot be checked: ..."). Our own text and hex
  // digits only; it names at most kNamedSigners digests and counts the others.
  std::string finding;
};

// How many digests a finding names; the others are counted ("and 27 more").
inline constexpr std::size_t kNamedSigners = 3;

// Judges `apk` (read_apk_signatures' value) against `pins`. A scheme block with more than
// kMaxSignersPerBlock signers is never trusted. The digests are listed whatever the verdict; with
// empty pins nothing is trusted (a run without pins records the digests and judges nothing).
// Linear in the signers read.
SignerVerdict judge_signers(const ApkSignaturesOrFault& apk, const SignerPins& pins);

// The message of a refused file: "FILE FINDING; trusted signers are set by
// VELMORA_TRUSTED_SIGNERS". `file` is shown as given: the caller escapes it.
std::string signer_refusal(std::string_view file, const SignerVerdict& verdict);

// The line a run without pins shows once: signers are not pinned, and how to pin them.
std::string_view unpinned_signers_notice();

}  // namespace velmora::packages

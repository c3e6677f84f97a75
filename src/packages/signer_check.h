// Whether an APK is signed by pinned signers alone, judged before any byte of it reaches a
// display: the display checks the signature it installs against the signer's key, and this check
// makes sure that key belongs to a pinned certificate.
#pragma once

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
  // Each signer digest found, once, in file order: what the install record keeps, pinned or not.
  std::vector<std::string> digests;
  // When not trusted: what was found, in words that follow the file's name ("is signed by
  // 3f9a... (v2, v3), which is not pinned", "has only a v1 (JAR) signature ...", "is not
  // signed", "cannot be checked: ..."). Our own text and hex digits only.
  std::string finding;
};

// Judges `apk` (read_apk_signatures' value) against `pins`. Every signer is named in the
// finding, and the digests are listed whatever the verdict; with empty pins nothing is trusted
// (a run without pins records the digests and judges nothing).
SignerVerdict judge_signers(const ApkSignaturesOrFault& apk, const SignerPins& pins);

// The message of a refused file: "FILE FINDING; trusted signers are set by
// VELMORA_TRUSTED_SIGNERS". `file` is shown as given: the caller escapes it.
std::string signer_refusal(std::string_view file, const SignerVerdict& verdict);

// The line a run without pins shows once: signers are not pinned, and how to pin them.
std::string_view unpinned_signers_notice();

}  // namespace velmora::packages

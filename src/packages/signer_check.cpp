#include "packages/signer_check.h"

#include <algorithm>

namespace velmora::packages {
namespace {

// One digest with the schemes whose blocks name it, as the finding lists it.
struct Named {
  std::string digest;
  std::vector<SignatureScheme> schemes;
};

std::string listed(const Named& signer) {
  std::string text = signer.digest + " (";
  for (std::size_t i = 0; i < signer.schemes.size(); ++i) {
    if (i > 0) text += ", ";
    text += scheme_name(signer.schemes[i]);
  }
  return text + ")";
}

}  // namespace

SignerVerdict judge_signers(const ApkSignaturesOrFault& apk, const SignerPins& pins) {
  SignerVerdict verdict;
  if (!apk) {
    verdict.finding = "cannot be checked: " + apk.error().what;
    return verdict;
  }
  std::vector<Named> named;
  for (const ApkSigner& signer : apk->signers) {
    auto same = std::find_if(named.begin(), named.end(),
                             [&](const Named& n) { return n.digest == signer.digest; });
    if (same == named.end()) {
      named.push_back(Named{signer.digest, {}});
      verdict.digests.push_back(signer.digest);
      same = named.end() - 1;
    }
    if (std::find(same->schemes.begin(), same->schemes.end(), signer.scheme) ==
        same->schemes.end()) {
      same->schemes.push_back(signer.scheme);
    }
  }
  if (named.empty()) {
    verdict.finding = apk->jar_signature
                          ? "has only a v1 (JAR) signature, which no pin covers: it needs a v2 "
                            "or v3 signature"
                          : "is not signed";
    return verdict;
  }
  for (const ApkSigner& signer : apk->signers) {
    if (!signer.certificate_carries_key) {
      verdict.finding = "has a " + std::string(scheme_name(signer.scheme)) +
                        " signer whose certificate " + signer.digest +
                        " does not carry the signer's public key";
      return verdict;
    }
  }
  std::string all, unpinned;
  std::size_t unpinned_count = 0;
  for (const Named& signer : named) {
    all += (all.empty() ? "" : ", ") + listed(signer);
    if (!pins.contains(signer.digest)) {
      unpinned += (unpinned.empty() ? "" : ", ") + signer.digest;
      ++unpinned_count;
    }
  }
  if (unpinned_count == 0) {
    verdict.trusted = true;
  } else if (named.size() == 1) {
    verdict.finding = "is signed by " + all + ", which is not pinned";
  } else {
    verdict.finding = "is signed by " + all + ", of which " + unpinned +
                      (unpinned_count == 1 ? " is" : " are") + " not pinned";
  }
  return verdict;
}

std::string signer_refusal(std::string_view file, const SignerVerdict& verdict) {
  return std::string(file) + " " + verdict.finding + "; trusted signers are set by " +
         kTrustedSignersVariable;
}

std::string_view unpinned_signers_notice() {
  return "APK signers are not pinned: set VELMORA_TRUSTED_SIGNERS to the certificate SHA-256 "
         "digests to trust";
}

}  // namespace velmora::packages

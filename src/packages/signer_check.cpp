#include "packages/signer_check.h"

#include <algorithm>
#include <unordered_map>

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

// `items` joined by ", ", the first kNamedSigners of them, then "and N more" for the rest and
// for `unread` signers that were counted but not read.
std::string named_few(const std::vector<std::string>& items, std::uint64_t unread = 0) {
  std::string text;
  const std::size_t shown = std::min(items.size(), kNamedSigners);
  for (std::size_t i = 0; i < shown; ++i) text += (i > 0 ? ", " : "") + items[i];
  const std::uint64_t more = items.size() - shown + unread;
  if (more > 0) text += " and " + std::to_string(more) + " more";
  return text;
}

}  // namespace

SignerVerdict judge_signers(const ApkSignaturesOrFault& apk, const SignerPins& pins) {
  SignerVerdict verdict;
  if (!apk) {
    verdict.finding = "cannot be checked: " + apk.error().what;
    return verdict;
  }
  std::vector<Named> named;
  std::unordered_map<std::string_view, std::size_t> index_of;  // views into apk's signers
  for (const ApkSigner& signer : apk->signers) {
    const auto [at, added] = index_of.try_emplace(signer.digest, named.size());
    if (added) {
      named.push_back(Named{signer.digest, {}});
      verdict.digests.push_back(signer.digest);
    }
    // A digest is named by at most three schemes: the search is bounded.
    std::vector<SignatureScheme>& schemes = named[at->second].schemes;
    if (std::find(schemes.begin(), schemes.end(), signer.scheme) == schemes.end()) {
      schemes.push_back(signer.scheme);
    }
  }
  for (const OverfullBlock& block : apk->overfull) {
    verdict.more_signers +=
        block.signers - std::min<std::uint64_t>(block.signers, kMaxSignersPerBlock);
  }
  if (named.empty()) {
    verdict.finding = apk->jar_signature
                          ? "has only a v1 (JAR) signature, which no pin covers: it needs a v2 "
                            "or v3 signature"
                          : "is not signed";
    return verdict;
  }
  if (!apk->overfull.empty()) {
    const OverfullBlock& block = apk->overfull.front();
    verdict.finding = "has " + std::to_string(block.signers) + " signers in its " +
                      std::string(scheme_name(block.scheme)) + " block, more than the " +
                      std::to_string(kMaxSignersPerBlock) + " Android accepts";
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
  std::vector<std::string> all, unpinned;
  for (const Named& signer : named) {
    all.push_back(listed(signer));
    if (!pins.contains(signer.digest)) unpinned.push_back(signer.digest);
  }
  if (unpinned.empty()) {
    verdict.trusted = true;
  } else if (named.size() == 1) {
    verdict.finding = "is signed by " + all.front() + ", which is not pinned";
  } else {
    verdict.finding = "is signed by " + named_few(all) + ", of which " + named_few(unpinned) +
                      (unpinned.size() == 1 ? " is" : " are") + " not pinned";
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

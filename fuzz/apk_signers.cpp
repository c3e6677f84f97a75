// APK signers read from a package file's end: the ZIP end record, the signing block and its
// signers, the certificates' public keys, and the pin check over what was read.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "packages/apk_signers.h"
#include "packages/certificate_key.h"
#include "packages/signer_check.h"
#include "packages/signer_pins.h"

using namespace velmora;

namespace {

bool lower_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void check_signers(const std::vector<packages::ApkSigner>& signers, std::size_t size,
                   bool digests) {
  std::size_t bytes = 0;
  for (const packages::ApkSigner& signer : signers) {
    VELMORA_FUZZ_CHECK(!signer.certificate.empty() && !signer.public_key.empty());
    bytes += signer.certificate.size() + signer.public_key.size();
    VELMORA_FUZZ_CHECK(digests ? lower_hex(signer.digest) : signer.digest.empty());
    const auto key = packages::certificate_public_key(signer.certificate);
    VELMORA_FUZZ_CHECK(key.has_value());
    VELMORA_FUZZ_CHECK(signer.certificate_carries_key == (*key == signer.public_key));
    VELMORA_FUZZ_CHECK(signer.min_sdk <= signer.max_sdk);
    if (signer.scheme == packages::SignatureScheme::V2) {
      VELMORA_FUZZ_CHECK(signer.min_sdk == 0 && signer.max_sdk == 0);
    }
  }
  // Nothing read is invented: every signer's bytes came from the input, each once.
  VELMORA_FUZZ_CHECK(bytes <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);

  // The input as a whole APK, read as the host file is: a few reads at its end.
  std::size_t reads = 0;
  const auto read = packages::read_apk_signatures(
      size, [&](std::uint64_t offset, std::size_t length) -> platform::IoResult<std::string> {
        ++reads;
        VELMORA_FUZZ_CHECK(offset <= size && length <= size - offset);
        return std::string(input.substr(offset, length));
      });
  VELMORA_FUZZ_CHECK(read.has_value());  // only a failed read fails the call
  VELMORA_FUZZ_CHECK(reads <= 4);        // the end, the footer, the block, the directory
  if (*read) {
    check_signers((*read)->signers, size, true);
    VELMORA_FUZZ_CHECK(!(*read)->jar_signature || (*read)->signers.empty());
  } else {
    VELMORA_FUZZ_CHECK(!read->error().what.empty());
    VELMORA_FUZZ_CHECK(fuzz::terminal_inert(read->error().what, false));
  }

  // Pinning every digest found passes exactly an APK with signers whose certificates carry
  // their keys; pinning nothing passes nothing.
  packages::SignerPins all;
  bool keys = true;
  if (*read) {
    for (const auto& signer : (*read)->signers) {
      all.insert(signer.digest);
      keys = keys && signer.certificate_carries_key;
    }
  }
  const auto pinned = packages::judge_signers(*read, all);
  VELMORA_FUZZ_CHECK(pinned.trusted ==
                     (*read && !(*read)->signers.empty() && keys && (*read)->overfull.empty()));
  // Android's limit holds for what is read, whatever the block holds.
  VELMORA_FUZZ_CHECK(pinned.digests.size() <= 3 * packages::kMaxSignersPerBlock);
  VELMORA_FUZZ_CHECK(pinned.digests.size() == all.size());
  const auto unpinned = packages::judge_signers(*read, {});
  VELMORA_FUZZ_CHECK(!unpinned.trusted && fuzz::terminal_inert(unpinned.finding, false));

  // The input as a signing block alone.
  if (const auto block = packages::parse_signing_block(input)) {
    check_signers(block->signers, size, false);
  } else {
    VELMORA_FUZZ_CHECK(fuzz::terminal_inert(block.error().what, false));
  }

  // The input as a certificate: the key found is a piece of it.
  if (const auto key = packages::certificate_public_key(input)) {
    VELMORA_FUZZ_CHECK(key->data() >= input.data() &&
                       key->data() + key->size() <= input.data() + input.size());
  }

  // The input as a pin list: whatever is accepted is digests.
  if (const auto pins = packages::parse_signer_pins(input)) {
    for (const std::string& pin : *pins) VELMORA_FUZZ_CHECK(lower_hex(pin));
  } else {
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(pins.error()));
  }
  return 0;
}

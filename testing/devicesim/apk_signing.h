// What the display's package installer learns from an APK's signing block before it verifies the
// signatures: the certificate that identifies the signer (of the v3 block, else the v2 block), or
// that the block cannot be read. Signatures and content digests are not verified here; the
// display compares signers by their certificate's bytes, as Android does for an update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devicesim {

struct ApkSigning {
  // The DER of the first certificate of the first signer of the v3 block, else of the v2 block;
  // nullopt when the archive has neither (unsigned, v1 only, or not a ZIP archive at all).
  std::optional<std::string> certificate;
  // Not empty when a block is there but cannot be read: "v2" or "v3", the scheme Android names.
  std::string damaged_scheme;
};

// Reads the signing block of an archive of `size` bytes whose last bytes are `tail` (the whole
// archive when it is kept whole). A block that does not lie within `tail` counts as absent.
ApkSigning read_apk_signing(std::string_view tail, std::uint64_t size);

}  // namespace devicesim

// The signers an APK names in its APK Signing Block (signature schemes v2, v3 and v3.1), read
// from the end of the file alone: the ZIP end record gives the central directory, and the
// block lies right before it. Only the structure is read; the signatures themselves are
// verified by the display when it installs the file. apk_signers_file reads a host file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/errors.h"

namespace velmora::packages {

// The schemes whose blocks are read. A v1 (JAR) signature lives in the archive's entries instead,
// and is only noticed (ApkSignatures::jar_signature).
enum class SignatureScheme : std::uint8_t { V2, V3, V31 };

// "v2", "v3" or "v3.1".
std::string_view scheme_name(SignatureScheme scheme);

// One signer of a scheme block.
struct ApkSigner {
  SignatureScheme scheme = SignatureScheme::V2;
  std::string certificate;  // DER of the signer's first certificate, which identifies it
  // The signer's digest: SHA-256 of `certificate`, 64 lower-case hex digits. Filled by
  // read_apk_signatures and apk_signatures; empty from parse_signing_block.
  std::string digest;
  std::string public_key;  // the SubjectPublicKeyInfo (DER) its signatures verify under
  // The certificate's own SubjectPublicKeyInfo is `public_key`, byte for byte (the display
  // refuses a signer whose certificate carries another key).
  bool certificate_carries_key = false;
  std::uint32_t min_sdk = 0, max_sdk = 0;  // v3 and v3.1: the platform versions it serves; v2: 0
};

// The most signers a scheme block may hold: Android's v2 verifier counts each element of the
// signer list as it comes to it and refuses the block at the eleventh, before reading it.
inline constexpr std::size_t kMaxSignersPerBlock = 10;

// A scheme block holding more than kMaxSignersPerBlock signers: only the first are read, the rest
// are counted by their length fields alone.
struct OverfullBlock {
  SignatureScheme scheme = SignatureScheme::V2;
  std::uint64_t signers = 0;  // every element of its signer list
};

// What an APK's signatures are.
struct ApkSignatures {
  // Every signer of every v2, v3 and v3.1 block, in file order; of an overfull block, its first
  // kMaxSignersPerBlock.
  std::vector<ApkSigner> signers;
  // The central directory names a v1 (JAR) signature file (META-INF/*.SF). Looked for only when
  // `signers` is empty, to say what an APK without a block has; false otherwise.
  bool jar_signature = false;
  // The blocks with more signers than Android accepts, in file order.
  std::vector<OverfullBlock> overfull = {};
};

// The signers a signing block names (see parse_signing_block).
struct SigningBlockSigners {
  std::vector<ApkSigner> signers;  // at most kMaxSignersPerBlock of each scheme block
  std::vector<OverfullBlock> overfull;
};

// What is wrong with an APK's end or its signing block, in words that follow "cannot be
// checked: ", e.g. "signing block: v3 block, signer 1, signed data: the certificates: length
// 4096 runs past the end (300 bytes left)". Our own text: numbers and fixed words only.
struct SigningBlockFault {
  std::string what;
};

using ApkSignaturesOrFault = tl::expected<ApkSignatures, SigningBlockFault>;

// The footer that ends a signing block: its size (8 bytes) and the magic (16 bytes).
inline constexpr std::size_t kSigningBlockFooter = 24;
// The largest signing block read. Real blocks are a few KiB (padded to 4 KiB); a size beyond
// this is a fault rather than a large allocation.
inline constexpr std::uint64_t kMaxSigningBlock = 16u << 20;
// The largest central directory read to look for a v1 signature (an APK without a block).
inline constexpr std::uint64_t kMaxCentralDirectory = 64u << 20;

// The signers in `block`: a whole APK Signing Block, from its leading size field through its
// magic. Fails on the first length that overruns what contains it, a header size that differs
// from the footer's, a scheme block that holds no signer or appears twice, a signer without a
// certificate, signature or public key, a certificate that is not DER, or v3 SDK bounds that
// differ between the signed and the unsigned part. Of a block with more than kMaxSignersPerBlock
// signers only the first are read and the others counted (`overfull`). Digests are left empty.
// Linear in `block`.
tl::expected<SigningBlockSigners, SigningBlockFault> parse_signing_block(std::string_view block);

// Whether `directory` (a central directory holding `entries` entries) names a v1 signature file
// (META-INF/NAME.SF, either case). Fails when an entry overruns the directory or lacks its
// signature. Linear in `directory`.
tl::expected<bool, SigningBlockFault> names_jar_signature(std::string_view directory,
                                                          std::uint64_t entries);

// Reads `size` bytes at `offset` of an APK; fewer only where the file ends. Fails with the read's
// error.
using ApkBytesReader =
    std::function<platform::IoResult<std::string>(std::uint64_t offset, std::size_t size)>;

// The signatures of an APK of `file_size` bytes read through `read`: its last 64 KiB (the ZIP end
// record, with any comment), then the signing block unless those bytes hold it, and the central
// directory only when there is no signer. The APK's faults (no ZIP end record, a ZIP64 archive,
// whose block the display ignores, a malformed block) are the value's error. Fails with IoError
// when `read` fails or SHA-256 cannot be computed.
platform::IoResult<ApkSignaturesOrFault> read_apk_signatures(std::uint64_t file_size,
                                                             const ApkBytesReader& read);

// The same for an APK held in memory.
platform::IoResult<ApkSignaturesOrFault> apk_signatures(std::string_view apk);

}  // namespace velmora::packages

#include "packages/apk_signers.h"

#include <algorithm>
#include <array>
#include <optional>

#include "packages/certificate_key.h"
#include "packages/zip_end.h"
#include "platform/sha256.h"

namespace velmora::packages {
namespace {

constexpr std::string_view kMagic = "APK Sig Block 42";
constexpr std::size_t kSizeField = 8;
constexpr std::uint32_t kV2BlockId = 0x7109871a;
constexpr std::uint32_t kV3BlockId = 0xf05368c0;
constexpr std::uint32_t kV31BlockId = 0x1b93ad61;
constexpr std::size_t kCentralEntry = 46;  // a central directory entry's fixed part

std::uint64_t little_endian(std::string_view bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::string number(std::uint64_t value) {
  return std::to_string(value);
}

tl::unexpected<SigningBlockFault> fault(std::string what) {
  return tl::unexpected(SigningBlockFault{std::move(what)});
}

tl::unexpected<SigningBlockFault> block_fault(const std::string& what) {
  return fault("signing block: " + what);
}

// Reads fields off the front of a record. The first failure is kept in the fault text shared by
// every cursor of one parse, and later reads give empty values, so a record is read in one go
// and checked once at its end.
class Cursor {
 public:
  Cursor(std::string_view bytes, std::string& fault, std::string where)
      : rest_(bytes), fault_(fault), where_(std::move(where)) {}

  bool ok() const { return fault_.empty(); }
  bool more() const { return ok() && !rest_.empty(); }
  std::size_t left() const { return rest_.size(); }
  const std::string& where() const { return where_; }

  std::string_view take(std::size_t count, std::string_view what) {
    if (!ok()) return {};
    if (count > rest_.size()) {
      fail(std::string(what) + " needs " + number(count) + " bytes, " + number(rest_.size()) +
           " left");
      return {};
    }
    const std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return taken;
  }

  std::uint32_t u32(std::string_view what) {
    const std::string_view bytes = take(4, what);
    return bytes.empty() ? 0 : static_cast<std::uint32_t>(little_endian(bytes, 4));
  }

  std::uint64_t u64(std::string_view what) {
    const std::string_view bytes = take(8, what);
    return bytes.empty() ? 0 : little_endian(bytes, 8);
  }

  // A field with a 4-byte length in front.
  std::string_view prefixed(std::string_view what) {
    const std::uint64_t length = u32(std::string(what) + "'s length");
    if (!ok()) return {};
    if (length > rest_.size()) {
      fail(std::string(what) + ": length " + number(length) + " runs past the end (" +
           number(rest_.size()) + " bytes left)");
      return {};
    }
    return take(static_cast<std::size_t>(length), what);
  }

  // Skips a field with a 4-byte length in front; false, reading nothing, when it does not fit.
  bool skip_prefixed() {
    if (!ok() || rest_.size() < 4) return false;
    const std::uint64_t length = little_endian(rest_, 4);
    if (length > rest_.size() - 4) return false;
    rest_.remove_prefix(static_cast<std::size_t>(4 + length));
    return true;
  }

  void fail(const std::string& text) {
    if (ok()) fault_ = where_ + ": " + text;
  }

 private:
  std::string_view rest_;
  std::string& fault_;
  std::string where_;
};

// Reads each length-prefixed element of the sequence `list` with `each(cursor, bytes)` and
// returns how many there were. `name` names one element in messages ("certificate" gives
// "certificate 2").
template <class Each>
std::size_t walk(std::string_view list, std::string& fault, const std::string& where,
                 const std::string& name, Each&& each) {
  Cursor cursor(list, fault, where);
  std::size_t count = 0;
  while (cursor.more()) {
    ++count;
    const std::string element_name = name + " " + number(count);
    const std::string_view element = cursor.prefixed(element_name);
    if (!cursor.ok()) break;
    Cursor element_cursor(element, fault, where + ", " + element_name);
    each(element_cursor, element);
  }
  return count;
}

// Appends the signer in `bytes` to `signers`, or leaves the fault in `fault`.
void read_signer(std::string_view bytes, SignatureScheme scheme, const std::string& where,
                 std::string& fault, std::vector<ApkSigner>& signers) {
  const bool sdk_bounds = scheme != SignatureScheme::V2;
  Cursor signer(bytes, fault, where);
  const std::string_view signed_data = signer.prefixed("the signed data");
  std::uint32_t min_sdk = 0, max_sdk = 0;
  if (sdk_bounds) {
    min_sdk = signer.u32("the minimum SDK");
    max_sdk = signer.u32("the maximum SDK");
  }
  const std::string_view signatures = signer.prefixed("the signatures");
  const std::string_view public_key = signer.prefixed("the public key");
  if (!signer.ok()) return;

  const std::string data_where = where + ", signed data";
  Cursor data(signed_data, fault, data_where);
  const std::string_view digests = data.prefixed("the digests");
  const std::string_view certificates = data.prefixed("the certificates");
  std::uint32_t signed_min_sdk = 0, signed_max_sdk = 0;
  if (sdk_bounds) {
    signed_min_sdk = data.u32("the minimum SDK");
    signed_max_sdk = data.u32("the maximum SDK");
  }
  const std::string_view attributes = data.prefixed("the additional attributes");
  if (!data.ok()) return;

  const auto algorithm_and_value = [](Cursor& element, std::string_view) {
    (void)element.u32("the algorithm");
    (void)element.prefixed("the value");
  };
  const std::size_t digest_count = walk(digests, fault, data_where, "digest", algorithm_and_value);
  std::optional<std::string_view> first_certificate;
  const std::size_t certificate_count = walk(certificates, fault, data_where, "certificate",
                                             [&](Cursor&, std::string_view certificate) {
                                               if (!first_certificate)
                                                 first_certificate = certificate;
                                             });
  walk(attributes, fault, data_where, "attribute",
       [](Cursor& attribute, std::string_view) { (void)attribute.u32("the ID"); });
  const std::size_t signature_count =
      walk(signatures, fault, where, "signature", algorithm_and_value);
  if (!signer.ok()) return;
  if (digest_count == 0) return signer.fail("the signed data lists no digest");
  if (certificate_count == 0) return signer.fail("the signed data lists no certificate");
  if (signature_count == 0) return signer.fail("no signature");
  if (public_key.empty()) return signer.fail("an empty public key");
  if (sdk_bounds && (signed_min_sdk != min_sdk || signed_max_sdk != max_sdk)) {
    return signer.fail("the signed SDK bounds " + number(signed_min_sdk) + "-" +
                       number(signed_max_sdk) + " differ from the signer's " + number(min_sdk) +
                       "-" + number(max_sdk));
  }
  if (min_sdk > max_sdk) {
    return signer.fail("the minimum SDK " + number(min_sdk) + " is above the maximum " +
                       number(max_sdk));
  }
  const auto certificate_key = certificate_public_key(*first_certificate);
  if (!certificate_key) return signer.fail("certificate 1 is not a DER X.509 certificate");
  signers.push_back(ApkSigner{scheme, std::string(*first_certificate), std::string(),
                              std::string(public_key), *certificate_key == public_key, min_sdk,
                              max_sdk});
}

// Appends the signers of one scheme block (the value of its ID-value pair) to `signers`, the
// first kMaxSignersPerBlock only; a block with more is added to `overfull`.
void read_scheme_block(std::string_view value, SignatureScheme scheme, std::string& fault,
                       SigningBlockSigners& read) {
  const std::string where = "signing block: " + std::string(scheme_name(scheme)) + " block";
  Cursor block(value, fault, where);
  const std::string_view list = block.prefixed("the signer list");
  if (!block.ok()) return;
  Cursor signers(list, fault, where);
  std::size_t count = 0;
  while (signers.more()) {
    ++count;
    // Past the limit a signer is counted, not read: the count says what was found, and a block
    // of many signers costs no more than its length fields.
    if (count > kMaxSignersPerBlock && signers.skip_prefixed()) continue;
    const std::string name = "signer " + number(count);
    const std::string_view bytes = signers.prefixed(name);
    if (!signers.ok() || count > kMaxSignersPerBlock) break;
    read_signer(bytes, scheme, where + ", " + name, fault, read.signers);
  }
  if (block.ok() && count == 0) block.fail("no signer");
  if (block.ok() && count > kMaxSignersPerBlock) read.overfull.push_back({scheme, count});
}

// Whether `name` is a v1 signature file: META-INF/NAME.SF directly in META-INF, either case.
bool is_jar_signature_file(std::string_view name) {
  constexpr std::string_view kFolder = "meta-inf/", kSuffix = ".sf";
  const auto same = [](std::string_view text, std::string_view lower) {
    return std::equal(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
  };
  if (name.size() <= kFolder.size() + kSuffix.size()) return false;
  const std::string_view file = name.substr(kFolder.size());
  return same(name.substr(0, kFolder.size()), kFolder) &&
         file.find('/') == std::string_view::npos &&
         same(file.substr(file.size() - kSuffix.size()), kSuffix);
}

}  // namespace

std::string_view scheme_name(SignatureScheme scheme) {
  switch (scheme) {
    case SignatureScheme::V2:
      return "v2";
    case SignatureScheme::V3:
      return "v3";
    case SignatureScheme::V31:
      return "v3.1";
  }
  return "v2";
}

tl::expected<SigningBlockSigners, SigningBlockFault> parse_signing_block(std::string_view block) {
  if (block.size() < kSizeField + kSigningBlockFooter) {
    return block_fault(number(block.size()) + " bytes, fewer than its size fields and magic");
  }
  const std::string_view footer = block.substr(block.size() - kSigningBlockFooter);
  if (footer.substr(kSizeField) != kMagic) return block_fault("no magic at its end");
  const std::uint64_t header_size = little_endian(block, kSizeField);
  const std::uint64_t footer_size = little_endian(footer, kSizeField);
  if (header_size != footer_size) {
    return block_fault("the size at its start (" + number(header_size) +
                       ") differs from the size at its end (" + number(footer_size) + ")");
  }
  if (footer_size != block.size() - kSizeField) {
    return block_fault("its size " + number(footer_size) + " is not its length " +
                       number(block.size() - kSizeField));
  }

  std::string text;  // the first fault, empty while there is none
  SigningBlockSigners signers;
  std::array<bool, 3> seen{};
  Cursor pairs(block.substr(kSizeField, block.size() - kSizeField - kSigningBlockFooter), text,
               "signing block");
  for (std::size_t index = 1; pairs.more(); ++index) {
    const std::string pair = "pair " + number(index);
    const std::uint64_t length = pairs.u64(pair + "'s length");
    if (!pairs.ok()) break;
    if (length < 4 || length > pairs.left()) {
      pairs.fail(pair + ": length " + number(length) +
                 (length < 4 ? " leaves no room for its ID"
                             : " runs past the end (" + number(pairs.left()) + " bytes left)"));
      break;
    }
    const auto id = pairs.u32(pair + "'s ID");
    const std::string_view value = pairs.take(static_cast<std::size_t>(length - 4), pair);
    std::optional<SignatureScheme> scheme;
    if (id == kV2BlockId) scheme = SignatureScheme::V2;
    if (id == kV3BlockId) scheme = SignatureScheme::V3;
    if (id == kV31BlockId) scheme = SignatureScheme::V31;
    if (!scheme) continue;  // padding, a source stamp, schemes of the future
    bool& before = seen[static_cast<std::size_t>(*scheme)];
    if (before) {
      pairs.fail(pair + " is a second " + std::string(scheme_name(*scheme)) + " block");
      break;
    }
    before = true;
    read_scheme_block(value, *scheme, text, signers);
  }
  if (!text.empty()) return fault(std::move(text));
  return signers;
}

tl::expected<bool, SigningBlockFault> names_jar_signature(std::string_view directory,
                                                          std::uint64_t entries) {
  bool found = false;
  for (std::uint64_t index = 1; index <= entries; ++index) {
    const std::string entry = "central directory entry " + number(index);
    if (directory.size() < kCentralEntry || directory.substr(0, 4) != "PK\x01\x02") {
      return fault(entry + ": not where the directory says");
    }
    const std::uint64_t name_length = little_endian(directory.substr(28), 2);
    const std::uint64_t length = kCentralEntry + name_length +
                                 little_endian(directory.substr(30), 2) +
                                 little_endian(directory.substr(32), 2);
    if (length > directory.size()) return fault(entry + ": runs past the directory's end");
    found = found || is_jar_signature_file(directory.substr(kCentralEntry, name_length));
    directory.remove_prefix(static_cast<std::size_t>(length));
  }
  return found;
}

platform::IoResult<ApkSignaturesOrFault> read_apk_signatures(std::uint64_t file_size,
                                                             const ApkBytesReader& read) {
  // The APK's faults are the inner value's error; only a failed read fails the call.
  using Outcome = platform::IoResult<ApkSignaturesOrFault>;
  const auto refuse = [](tl::unexpected<SigningBlockFault> what) -> Outcome {
    return ApkSignaturesOrFault(std::move(what));
  };
  const std::uint64_t tail_at = file_size - std::min<std::uint64_t>(file_size, kZipEndWindow);
  auto tail = read(tail_at, static_cast<std::size_t>(file_size - tail_at));
  if (!tail) return tl::unexpected(std::move(tail.error()));
  // The bytes [offset, offset + size) of the file, from the tail when it holds them.
  const auto bytes = [&](std::uint64_t offset,
                         std::uint64_t size) -> platform::IoResult<std::string> {
    if (offset >= tail_at) return tail->substr(static_cast<std::size_t>(offset - tail_at), size);
    auto got = read(offset, static_cast<std::size_t>(size));
    if (got && got->size() != size) {
      return tl::unexpected(platform::io_error("the file became shorter while it was read"));
    }
    return got;
  };
  if (tail->size() != file_size - tail_at) {
    return tl::unexpected(platform::io_error("the file became shorter while it was read"));
  }

  const auto directory = locate_zip_directory(*tail, file_size);
  if (!directory) {
    return refuse(fault(directory.error() == ZipEnd::Missing
                            ? "no ZIP end record (the file is cut short, has bytes after its "
                              "end, or is not a ZIP archive)"
                            : "the ZIP end record disagrees with its central directory"));
  }
  if (directory->zip64) {
    return refuse(fault("a ZIP64 archive, whose signing block the display would not read"));
  }

  ApkSignatures signatures;
  const std::uint64_t end = directory->offset;  // the signing block ends where the directory starts
  if (end >= kSizeField + kSigningBlockFooter) {
    auto footer = bytes(end - kSigningBlockFooter, kSigningBlockFooter);
    if (!footer) return tl::unexpected(std::move(footer.error()));
    if (footer->substr(kSizeField) == kMagic) {
      const std::uint64_t size = little_endian(*footer, kSizeField);
      if (size < kSigningBlockFooter) {
        return refuse(block_fault("its size " + number(size) + " is less than its footer"));
      }
      if (size > kMaxSigningBlock) {
        return refuse(block_fault("its size " + number(size) + " is above the " +
                                  number(kMaxSigningBlock) + " bytes read"));
      }
      if (size + kSizeField > end) {
        return refuse(block_fault("its size " + number(size) + " reaches before the file's start"));
      }
      auto block = bytes(end - size - kSizeField, size + kSizeField);
      if (!block) return tl::unexpected(std::move(block.error()));
      auto signers = parse_signing_block(*block);
      if (!signers) return refuse(tl::unexpected(std::move(signers.error())));
      signatures.signers = std::move(signers->signers);
      signatures.overfull = std::move(signers->overfull);
    }
  }

  if (signatures.signers.empty()) {
    if (directory->size > kMaxCentralDirectory) {
      return refuse(fault("a central directory of " + number(directory->size) +
                          " bytes, above the " + number(kMaxCentralDirectory) + " read"));
    }
    auto central = bytes(directory->offset, directory->size);
    if (!central) return tl::unexpected(std::move(central.error()));
    const auto jar = names_jar_signature(*central, directory->entries);
    if (!jar) return refuse(tl::unexpected(jar.error()));
    signatures.jar_signature = *jar;
  }

  for (ApkSigner& signer : signatures.signers) {
    auto hash = platform::Sha256::start();
    if (!hash) return tl::unexpected(std::move(hash.error()));
    hash->update(signer.certificate);
    auto digest = hash->finish();
    if (!digest) return tl::unexpected(std::move(digest.error()));
    signer.digest = platform::sha256_hex(*digest);
  }
  return signatures;
}

platform::IoResult<ApkSignaturesOrFault> apk_signatures(std::string_view apk) {
  return read_apk_signatures(
      apk.size(), [apk](std::uint64_t offset, std::size_t size) -> platform::IoResult<std::string> {
        if (offset >= apk.size()) return std::string();
        return std::string(apk.substr(static_cast<std::size_t>(offset), size));
      });
}

}  // namespace velmora::packages

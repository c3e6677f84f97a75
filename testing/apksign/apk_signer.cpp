/*
 * Signs a ZIP archive with the APK signature schemes v2, v3 and v3.1 and notes where the length
 * fields inside the signing block lie. sign_apk locates the central directory, digests the archive
 * and has signer_record build each signer. Records are nested Bytes values, whose field offsets
 * shift each time they are added to a parent. The finished block goes in front of the central
 * directory, and the offset in the end record is moved to match. Failures are thrown as
 * std::runtime_error.
 */
#include "apk_signer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace apksign {
namespace {

constexpr std::uint32_t kV2BlockId = 0x7109871a;
constexpr std::uint32_t kV3BlockId = 0xf05368c0;
constexpr std::uint32_t kV31BlockId = 0x1b93ad61;
constexpr std::uint32_t kPaddingId = 0x42726577;
constexpr std::uint32_t kStrippingProtectionId = 0xbeeff00d;
constexpr std::uint32_t kRotationMinSdkId = 0x559f8b02;
// The schemes fix the chunk size at 1 MiB; another value would change the digest.
constexpr std::size_t kChunk = 1 << 20;
// The largest size_t cannot be a real offset, so it can stand for a container that is not closed
// yet.
constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test signer: ") + what + " failed");
}

template <class T, void (*Free)(T*)>
struct Deleter {
  // The free function is a template argument, so the deleter holds no state.
  void operator()(T* p) const { Free(p); }
};
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Lowest byte first: le(0x0103, 4) gives 03 01 00 00. `width` may be at most 8, since shifting a
// 64-bit value by 64 is undefined.
std::string le(std::uint64_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

std::string sha256(std::string_view data) {
  unsigned char digest[32];
  unsigned int length = 0;
  check(EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) == 1,
        "SHA-256");
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Without the cast, a char above 0x7F could be negative and index before the table.
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

template <class Write>
std::string der(Write write) {
  // OpenSSL's i2d functions allocate the output themselves when handed a null pointer, so the
  // buffer must be released with OPENSSL_free.
  unsigned char* buffer = nullptr;
  const int length = write(&buffer);
  check(length > 0, "DER encoding");
  std::string out(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
  OPENSSL_free(buffer);
  return out;
}

// Bytes being written, with the length fields among them (offsets relative to `data`; a
// container end of kUnset until the field's container is closed).
struct Bytes {
  std::string data;
  std::vector<LengthField> fields;

  Bytes& raw(std::string_view bytes) {
    data += bytes;
    return *this;
  }
  Bytes& u32(std::uint32_t value) { return raw(le(value, 4)); }
  Bytes& add(Bytes child) {
    // Runs before the child's bytes are appended, while data.size() is still the place where the
    // child will start. An unset end is left alone, as shifting it would turn the marker into an
    // ordinary number.
    for (LengthField& field : child.fields) {
      field.at += data.size();
      if (field.container_end != kUnset) field.container_end += data.size();
      fields.push_back(std::move(field));
    }
    data += child.data;
    return *this;
  }
};

// `inner` behind a length field named `name` of `width` bytes; `inner` closes the fields it holds.
Bytes prefixed(const std::string& name, Bytes inner, int width = 4) {
  // Fields still open here belong directly to `inner`, since deeper ones were closed by earlier
  // calls. For example, "xyz" becomes 7 bytes with an open field at 0; wrapping that again sets
  // its end to 7, and the outer 4-byte length then moves the pair to 4 and 11.
  for (LengthField& field : inner.fields) {
    if (field.container_end == kUnset) field.container_end = inner.data.size();
  }
  Bytes out;
  out.fields.push_back(LengthField{name, 0, width, kUnset});
  out.raw(le(inner.data.size(), width));
  out.add(std::move(inner));
  return out;
}

Bytes prefixed(const std::string& name, std::string_view inner) {
  return prefixed(name, Bytes{std::string(inner), {}});
}

// The sequence `elements`, each behind its own length named "NAME N", behind the length `name`.
Bytes sequence(const std::string& name, const std::string& element, std::vector<Bytes> elements) {
  Bytes list;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    list.add(prefixed(name + ", " + element + " " + std::to_string(i + 1), std::move(elements[i])));
  }
  return prefixed(name, std::move(list));
}

// An algorithm ID followed by its length-prefixed value (a digest or a signature).
Bytes algorithm_and(const std::string& name, std::uint32_t algorithm, std::string_view value) {
  Bytes out;
  out.u32(algorithm);
  out.add(prefixed(name, value));
  return out;
}

// The chunked SHA-256 content digest over the three sections of the archive.
std::string content_digest(std::string_view zip, std::size_t directory_at, std::size_t end_at) {
  const std::string_view sections[] = {zip.substr(0, directory_at),
                                       zip.substr(directory_at, end_at - directory_at),
                                       zip.substr(end_at)};
  std::string chunk_digests;
  std::size_t chunks = 0;
  for (std::string_view section : sections) {
    // Chunks do not run across sections: a section of 2.5 MiB gives three chunks, the last one
    // short, and an empty section gives none.
    for (std::size_t at = 0; at < section.size(); at += kChunk) {
      const std::string_view chunk = section.substr(at, kChunk);
      // The leading byte, 0xa5 for a chunk and 0x5a for the final digest, keeps the two levels
      // from being mistaken for each other.
      chunk_digests += sha256("\xa5" + le(chunk.size(), 4) + std::string(chunk));
      ++chunks;
    }
  }
  return sha256("\x5a" + le(chunks, 4) + chunk_digests);
}

std::string scheme_label(Scheme scheme) {
  return scheme == Scheme::V2 ? "v2" : scheme == Scheme::V3 ? "v3" : "v3.1";
}

// Builds the signed data first, signs it, then places it before the signatures and the public key.
// `digest` is the archive's content digest, and `name` prefixes the names of the length fields.
Bytes signer_record(Scheme scheme, const SignerPlan& plan, const std::string& name,
                    std::string_view digest, const std::vector<Bytes>& attributes) {
  const TestKey& key = *plan.key;
  // The plan may list another key's certificate; the signature and the public key still come from
  // `key`.
  const TestKey& listed = plan.certificate_of != nullptr ? *plan.certificate_of : key;
  // Zero selects the default: 33 for v3.1 and 28 for v3. A v2 record carries no SDK range, so the
  // value goes unused there.
  const std::uint32_t min_sdk = plan.min_sdk != 0 ? plan.min_sdk : scheme == Scheme::V31 ? 33 : 28;
  const std::string data_name = name + ", signed data";
  Bytes data;
  data.add(sequence(data_name + ", digests", "digest",
                    {algorithm_and(data_name + ", digests, digest 1, value",
                                   key.signature_algorithm(), digest)}));
  data.add(
      sequence(data_name + ", certificates", "certificate", {Bytes{listed.certificate(), {}}}));
  if (scheme != Scheme::V2) data.u32(min_sdk).u32(plan.max_sdk);
  data.add(sequence(data_name + ", attributes", "attribute", attributes));
  // Release tools end v2 signed data with an empty element, which readers skip.
  if (scheme == Scheme::V2) data.u32(0);

  Bytes signer;
  // Must come before `data` is moved away on the next line. The signature covers the contents
  // without their length prefix.
  const std::string signature = key.sign(data.data);
  signer.add(prefixed(data_name, std::move(data)));
  // Repeats the range from the signed data; the scheme requires both copies to agree.
  if (scheme != Scheme::V2) signer.u32(min_sdk).u32(plan.max_sdk);
  signer.add(sequence(name + ", signatures", "signature",
                      {algorithm_and(name + ", signatures, signature 1, value",
                                     key.signature_algorithm(), signature)}));
  signer.add(prefixed(name + ", public key", key.public_key()));
  return signer;
}

// The end record of `zip`: the last signature whose comment runs to the end.
std::size_t find_end_record(std::string_view zip) {
  // An end record takes at least 22 bytes, so the search starts at the last place with that much
  // room and goes backwards. The extra 1 makes up for the decrement in the condition: a 22-byte
  // archive starts at 1 and tests position 0. A shorter one skips the loop and throws.
  for (std::size_t at = zip.size() >= 22 ? zip.size() - 22 + 1 : 0; at-- > 0;) {
    // The two bytes at offset 20 hold the comment length, so a signature that merely appears in
    // the data is passed over unless its comment would end exactly at the archive's end.
    if (zip.substr(at, 4) == "PK\x05\x06" &&
        at + 22 +
                (static_cast<unsigned char>(zip[at + 20]) | static_cast<unsigned char>(zip[at + 21])
                                                                << 8) ==
            zip.size()) {
      return at;
    }
  }
  throw std::runtime_error("test signer: no ZIP end record");
}

}  // namespace

TestKey TestKey::generate(KeyKind kind, const std::string& common_name) {
  TestKey key;
  key.kind_ = kind;
  EVP_PKEY* made = kind == KeyKind::Rsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  check(made != nullptr, "key generation");
  // Ownership passes to key_ before the later checks, so a throw still frees the key; `made` stays
  // usable as a borrowed pointer.
  key.key_.reset(made, EVP_PKEY_free);

  Cert cert(X509_new());
  check(cert != nullptr, "certificate allocation");
  // X.509 counts versions from zero, so 2 means version 3.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
  // Clearing the top bit keeps the serial within 16 bytes in DER, which would otherwise need a
  // leading zero byte.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // Starting a day in the past tolerates a clock that runs somewhat behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600);
  X509_set_pubkey(cert.get(), made);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // Issuer and subject are the same, which makes the certificate self-signed.
  X509_set_issuer_name(cert.get(), name);
  // Signing covers the fields set above, so it has to follow them.
  check(X509_sign(cert.get(), made, EVP_sha256()) > 0, "certificate signing");
  key.certificate_ = der([&](unsigned char** out) { return i2d_X509(cert.get(), out); });
  key.public_key_ = der([&](unsigned char** out) { return i2d_PUBKEY(made, out); });
  return key;
}

std::string TestKey::certificate_sha256() const {
  return hex(sha256(certificate_));
}

// The IDs stand for RSA PKCS#1 v1.5 and ECDSA, both with SHA-256, and must stay in step with the
// digest used in sign().
std::uint32_t TestKey::signature_algorithm() const {
  return kind_ == KeyKind::Rsa2048 ? 0x0103 : 0x0201;
}

std::string TestKey::sign(std::string_view data) const {
  DigestContext context(EVP_MD_CTX_new());
  check(context != nullptr, "signature context");
  check(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) == 1,
        "signature start");
  std::size_t length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // With no output buffer, this call reports only the largest size the signature can have.
  check(EVP_DigestSign(context.get(), nullptr, &length, bytes, data.size()) == 1, "signature size");
  std::string signature(length, '\0');
  check(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       bytes, data.size()) == 1,
        "signing");
  // An ECDSA signature varies in length, so the string is cut to what was written.
  signature.resize(length);
  return signature;
}

SignedApk sign_apk(std::string_view zip, const std::vector<BlockPlan>& plan) {
  const std::size_t end_at = find_end_record(zip);
  // The end record keeps the directory's offset at byte 16. The top byte is widened to unsigned
  // first, since a value of 0x80 or more shifted by 24 does not fit in an int.
  const std::size_t directory_at = static_cast<std::size_t>(
      static_cast<unsigned char>(zip[end_at + 16]) |
      static_cast<unsigned char>(zip[end_at + 17]) << 8 |
      static_cast<unsigned char>(zip[end_at + 18]) << 16 |
      static_cast<std::uint32_t>(static_cast<unsigned char>(zip[end_at + 19])) << 24);
  if (directory_at > end_at) throw std::runtime_error("test signer: directory offset past the end");
  // Digested with the original directory offset, which is where the block will start. Verifiers
  // put that value back before digesting, so the change to the end record below does not upset the
  // result.
  const std::string digest = content_digest(zip, directory_at, end_at);
  const auto planned = [&](Scheme scheme) {
    return std::any_of(plan.begin(), plan.end(),
                       [&](const BlockPlan& block) { return block.scheme == scheme; });
  };

  Bytes pairs;
  for (std::size_t b = 0; b < plan.size(); ++b) {
    const BlockPlan& block = plan[b];
    const std::string block_name = scheme_label(block.scheme) + " block";
    std::vector<Bytes> attributes;
    // Tells a v2 verifier that a v3 signature was present, so removing the v3 block can be
    // noticed.
    if (block.scheme == Scheme::V2 && planned(Scheme::V3)) {
      attributes.push_back(Bytes{}.u32(kStrippingProtectionId).u32(3));
    }
    // Points a v3 verifier to the v3.1 block, which applies from SDK 33.
    if (block.scheme == Scheme::V3 && planned(Scheme::V31)) {
      attributes.push_back(Bytes{}.u32(kRotationMinSdkId).u32(33));
    }
    std::vector<Bytes> signers;
    for (std::size_t s = 0; s < block.signers.size(); ++s) {
      signers.push_back(signer_record(block.scheme, block.signers[s],
                                      block_name + ", signer " + std::to_string(s + 1), digest,
                                      attributes));
    }
    Bytes value;
    value.u32(block.scheme == Scheme::V2   ? kV2BlockId
              : block.scheme == Scheme::V3 ? kV3BlockId
                                           : kV31BlockId);
    value.add(sequence(block_name + ", signers", "signer", std::move(signers)));
    // A pair's length is 8 bytes wide, unlike the 4-byte lengths inside it, and counts the ID
    // along with the value.
    pairs.add(prefixed(block_name + " pair", std::move(value), 8));
  }
  // Padding to a multiple of 4096 bytes: size fields (16), magic (16) and the padding pair (12).
  const std::size_t unpadded = pairs.data.size() + 8 + 8 + 16;
  // With 1000 bytes of pairs, unpadded is 1032 and the padding 4096 - 1044 = 3052, so the block
  // comes to 4096. The outer remainder gives 0 instead of 4096 when the size already fits.
  const std::size_t padding = (4096 - (unpadded + 12) % 4096) % 4096;
  pairs.add(prefixed("padding pair", Bytes{}.u32(kPaddingId).raw(std::string(padding, '\0')), 8));
  for (LengthField& field : pairs.fields) {
    if (field.container_end == kUnset) field.container_end = pairs.data.size();
  }

  // The size leaves out the leading size field but counts the trailing one and the magic: 4088 for
  // a block of 4096 bytes.
  const std::uint64_t size = pairs.data.size() + 8 + 16;
  Bytes block;
  block.raw(le(size, 8)).add(std::move(pairs)).raw(le(size, 8)).raw("APK Sig Block 42");

  SignedApk signed_apk;
  signed_apk.block_at = directory_at;
  signed_apk.block_size = block.data.size();
  signed_apk.bytes =
      std::string(zip.substr(0, directory_at)) + block.data + std::string(zip.substr(directory_at));
  // The end record has moved back by the block's size, and its directory offset must grow by the
  // same amount.
  put_le(signed_apk.bytes, end_at + block.data.size() + 16, directory_at + block.data.size(), 4);
  // Offsets are still relative to the block here and become positions in the file. The ends were
  // all closed above, so they can be shifted without a test for kUnset.
  for (LengthField field : block.fields) {
    field.at += directory_at;
    field.container_end += directory_at;
    signed_apk.lengths.push_back(std::move(field));
  }
  return signed_apk;
}

void put_le(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  bytes.replace(at, static_cast<std::size_t>(width), le(value, width));
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so an error in writing the last bytes shows in the check that
  // follows.
  out.close();
  if (!out) throw std::runtime_error("test signer: cannot write " + path.string());
}

}  // namespace apksign

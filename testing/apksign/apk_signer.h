// A test signer for APKs: fresh keys with self-signed certificates, and real APK Signing Blocks
// (schemes v2, v3 and v3.1) computed over a ZIP archive and inserted before its central
// directory, as release signing tools lay them out. Every length field written is listed, so
// tests can make each one overrun what contains it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;

namespace apksign {

enum class KeyKind { Rsa2048, EcP256 };

// A signing key and its self-signed X.509 certificate, made fresh by generate().
class TestKey {
 public:
  // Generates the key and a certificate for `common_name`. Throws std::runtime_error when
  // OpenSSL fails.
  static TestKey generate(KeyKind kind, const std::string& common_name);

  KeyKind kind() const { return kind_; }
  const std::string& certificate() const { return certificate_; }  // DER
  const std::string& public_key() const { return public_key_; }    // SubjectPublicKeyInfo DER
  // SHA-256 of the certificate, 64 lower-case hex digits: the signer's digest.
  std::string certificate_sha256() const;
  // The APK signature algorithm: 0x0103 (RSASSA-PKCS1-v1_5 with SHA-256) or 0x0201 (ECDSA
  // with SHA-256).
  std::uint32_t signature_algorithm() const;
  // The signature of `data` under that algorithm. Throws std::runtime_error when OpenSSL fails.
  std::string sign(std::string_view data) const;

 private:
  TestKey() = default;
  std::shared_ptr<evp_pkey_st> key_;
  KeyKind kind_ = KeyKind::EcP256;
  std::string certificate_, public_key_;
};

enum class Scheme { V2, V3, V31 };

struct SignerPlan {
  const TestKey* key = nullptr;  // signs, and gives the signer's public key
  // Whose certificate the signer lists; null: `key`'s. Another key's makes a signer whose
  // certificate does not carry its public key.
  const TestKey* certificate_of = nullptr;
  // v3 and v3.1: the platform versions served; a min of 0 is 28 for v3 and 33 for v3.1.
  std::uint32_t min_sdk = 0, max_sdk = 0x7FFFFFFF;
};

struct BlockPlan {
  Scheme scheme = Scheme::V2;
  std::vector<SignerPlan> signers;
};

// A length field of the signing block as written into the signed file.
struct LengthField {
  std::string name;  // e.g. "v3 block, signer 1, signed data, certificates"
  std::size_t at = 0;
  int width = 4;  // 8 for an ID-value pair's length
  // Where what contains the field ends: the value `container_end - (at + width) + 1` makes the
  // field overrun its container by one byte.
  std::size_t container_end = 0;
};

struct SignedApk {
  std::string bytes;
  std::size_t block_at = 0;          // where the signing block starts
  std::size_t block_size = 0;        // its whole length, size fields and magic included
  std::vector<LengthField> lengths;  // every ID-value pair and signer-structure length
};

// Signs `zip` (an archive whose end record holds its central directory's offset) with one block
// per entry of `plan`, in order, and returns the signed file. The content digests cover the
// entries, the central directory and the end record in 1 MiB chunks; a v2 block carries the
// stripping protection attribute when a v3 block is planned, a v3 block the rotation attribute
// when a v3.1 block is; the block is padded to a multiple of 4096 bytes. Throws
// std::runtime_error when `zip` has no end record or OpenSSL fails.
SignedApk sign_apk(std::string_view zip, const std::vector<BlockPlan>& plan);

// Writes `value` into `width` bytes at `at` of `bytes`, least significant first.
void put_le(std::string& bytes, std::size_t at, std::uint64_t value, int width);

// Writes `bytes` to `path`. Throws std::runtime_error when it cannot.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace apksign

// SHA-256 through BCrypt (bcrypt.dll, part of every supported Windows).
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "platform/sha256.h"

namespace velmora::platform {

struct Sha256::Impl {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Remembers a failed update() until finish() can report it.
  bool failed = false;
  ~Impl() {
    // The hash was created from the algorithm provider, so it is destroyed before the provider is
    // closed.
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete and unique_ptr can delete it. A moved-from object has no
// Impl left and must not be updated or finished.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

IoResult<Sha256> Sha256::start() {
  // Both handles start as null, so when the second call below fails, the destructor closes just
  // the provider that was opened.
  auto impl = std::make_unique<Impl>();
  // Without a hash object buffer BCrypt allocates the object itself (Windows 7 and later).
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&impl->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptCreateHash(impl->algorithm, &impl->hash, nullptr, 0, nullptr, 0, 0))) {
    return tl::unexpected(io_error("cannot start a SHA-256 hash (BCrypt)"));
  }
  return Sha256(std::move(impl));
}

void Sha256::update(std::span<const char> bytes) {
  while (!bytes.empty() && !impl_->failed) {
    // BCryptHashData takes a 32-bit length, so a longer span is fed in pieces of at most 1 GiB, in
    // order: 2.5 GiB goes in as 1, 1 and 0.5.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
    // The parameter is a non-const pointer although the data is only read, hence the cast.
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (!BCRYPT_SUCCESS(BCryptHashData(impl_->hash, data, static_cast<ULONG>(piece), 0))) {
      // The loop condition sees this flag and stops before another piece is hashed.
      impl_->failed = true;
    }
    bytes = bytes.subspan(piece);
  }
}

IoResult<Sha256Digest> Sha256::finish() {
  Sha256Digest digest{};
  // BCryptFinishHash requires the buffer length to equal the hash length, which the 32-byte digest
  // does.
  if (impl_->failed ||
      !BCRYPT_SUCCESS(BCryptFinishHash(impl_->hash, digest.data(), digest.size(), 0))) {
    return tl::unexpected(io_error("the SHA-256 hash failed (BCrypt)"));
  }
  return digest;
}

}  // namespace velmora::platform

// SHA-256 through OpenSSL's EVP interface (libcrypto, which libcurl already brings along).
#include <openssl/evp.h>

#include "platform/sha256.h"

namespace velmora::platform {

struct Sha256::Impl {
  EVP_MD_CTX* context = nullptr;
  // Set by update(), which returns nothing, and turned into an error by finish().
  bool failed = false;
  // EVP_MD_CTX_free() accepts null, so this also holds when the context could not be allocated.
  ~Impl() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because deleting impl_ needs the complete Impl. A moved-from Sha256 holds a null
// impl_ and may only be assigned to or destroyed.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

IoResult<Sha256> Sha256::start() {
  auto impl = std::make_unique<Impl>();
  impl->context = EVP_MD_CTX_new();
  // The null test must come first, since the init call uses the context; on either failure impl
  // goes out of scope and frees what exists.
  if (impl->context == nullptr || EVP_DigestInit_ex(impl->context, EVP_sha256(), nullptr) != 1) {
    return tl::unexpected(io_error("cannot start a SHA-256 hash (libcrypto)"));
  }
  return Sha256(std::move(impl));
}

void Sha256::update(std::span<const char> bytes) {
  // After one failed piece the digest could no longer be right, so later pieces are skipped.
  if (bytes.empty() || impl_->failed) return;
  if (EVP_DigestUpdate(impl_->context, bytes.data(), bytes.size()) != 1) impl_->failed = true;
}

IoResult<Sha256Digest> Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The final call is not made on a failed hash, and a digest of another length than 32 bytes
  // counts as a failure.
  if (impl_->failed || EVP_DigestFinal_ex(impl_->context, digest.data(), &length) != 1 ||
      length != digest.size()) {
    return tl::unexpected(io_error("the SHA-256 hash failed (libcrypto)"));
  }
  return digest;
}

}  // namespace velmora::platform

// SHA-256 of a byte stream fed piece by piece, from the system's own implementation (OpenSSL's
// libcrypto on POSIX, BCrypt on Windows).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/errors.h"

namespace velmora::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  // Starts an empty hash. Fails with an IoError when the system's implementation is unusable.
  static IoResult<Sha256> start();

  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  // Adds `bytes` to the hash.
  void update(std::span<const char> bytes);
  // Returns the digest of everything added; the hash is spent afterwards. Fails with an IoError
  // when the system's implementation reported a failure on the way.
  IoResult<Sha256Digest> finish();

 private:
  struct Impl;
  explicit Sha256(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The digest as 64 lower-case hex digits.
std::string sha256_hex(const Sha256Digest& digest);

}  // namespace velmora::platform

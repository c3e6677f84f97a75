/*
 * Compares digests with published values to show both that the hash is right and that it does not
 * depend on how the input is cut. Each message goes through start, a series of updates and finish,
 * once per piece size. The result is compared as hex text.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::platform {
namespace {

std::string hex_of(std::string_view bytes, std::size_t piece) {
  auto hash = Sha256::start();
  EXPECT_TRUE(hash);
  // The 56-byte message in pieces of 7 takes eight updates, while the empty message takes none and
  // so tests finish() on a fresh hash.
  for (std::size_t pos = 0; pos < bytes.size(); pos += piece) {
    hash->update(bytes.substr(pos, piece));
  }
  auto digest = hash->finish();
  EXPECT_TRUE(digest);
  return sha256_hex(*digest);
}

// The FIPS 180-2 examples, each fed whole and in uneven pieces.
TEST(Sha256, KnownDigests) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [bytes, expected] : cases) {
    // The first size exceeds the longest message, so it feeds each one whole; 7 does not divide
    // SHA-256's 64-byte block, so pieces straddle block borders, and 8192 is a multiple of it.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{7}, std::size_t{8192}}) {
      EXPECT_EQ(hex_of(bytes, piece), expected) << bytes.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace velmora::platform

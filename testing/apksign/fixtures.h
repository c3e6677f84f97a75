// A named set of signed, unsigned and damaged APKs over one small archive, for the tests that
// judge them (Debian's apksigner among them) and as seeds for the parser's fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "apk_signer.h"

namespace apksign {

struct Fixture {
  std::string name;  // a file name: "v2-a.apk"
  std::string apk;
  // Whether a verifier that checks every signature accepts it, and then the signer it names
  // (the highest scheme's, as the platform uses it) and the lowest platform version to ask for.
  bool verifies = false;
  const TestKey* signer = nullptr;
  std::uint32_t min_sdk = 24;
};

// The fixtures over an archive of sample entries of about `size` bytes, signed by `a` and `b`:
// v2 by a; v3 by b; v2 and v3 by a; v2 by a beside v3 by b; v2, v3 and v3.1; v2 by b (another
// key); unsigned; a v1 (JAR) signature only; a certificate of b for a's key; and damaged ones
// (header and footer sizes differ, a certificate length overrunning its container, an entry
// altered after signing, the magic changed).
std::vector<Fixture> fixture_set(const TestKey& a, const TestKey& b, std::size_t size = 4096);

}  // namespace apksign

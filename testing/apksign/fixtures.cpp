/*
 * Signs one in-memory archive under several plans, then spoils fresh signed copies, each in a
 * single place. Damage to the signing block is aimed with the offsets sign_apk returns. The
 * fixtures hold pointers to the caller's keys, which must outlive the returned set.
 */
#include "fixtures.h"

#include <stdexcept>

#include "test_zip.h"

namespace apksign {

std::vector<Fixture> fixture_set(const TestKey& a, const TestKey& b, std::size_t size) {
  const std::string zip = make_zip(sample_entries(size));
  const auto sign = [&](const std::vector<BlockPlan>& plan) { return sign_apk(zip, plan); };
  const BlockPlan v2a{Scheme::V2, {{&a}}};
  const BlockPlan v3a{Scheme::V3, {{&a}}};

  std::vector<Fixture> set = {
      {"v2-a.apk", sign({v2a}).bytes, true, &a},
      {"v3-b.apk", sign({{Scheme::V3, {{&b}}}}).bytes, true, &b, 28},
      {"v2-v3-a.apk", sign({v2a, v3a}).bytes, true, &a},
      {"v2-a-v3-b.apk", sign({v2a, {Scheme::V3, {{&b}}}}).bytes, false},
      {"v2-v3-a-v31-b.apk", sign({v2a, v3a, {Scheme::V31, {{&b}}}}).bytes, true, &a},
      {"v2-b.apk", sign({{Scheme::V2, {{&b}}}}).bytes, true, &b},
      {"unsigned.apk", zip, false},
      {"v1-only.apk",
       make_zip({{"AndroidManifest.xml", "m"},
                 {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"},
                 {"META-INF/CERT.SF", "Signature-Version: 1.0\r\n"},
                 {"META-INF/CERT.RSA", "not a signature"}}),
       false},
      {"certificate-of-b-for-key-a.apk", sign({{Scheme::V2, {{&a, &b}}}}).bytes, false},
  };

  SignedApk sizes = sign({v2a});
  // This size field leaves out its own 8 bytes: for a 4096-byte block 4088 becomes 8184, while the
  // footer keeps 4088.
  put_le(sizes.bytes, sizes.block_at, sizes.block_size - 8 + 4096, 8);
  set.push_back({"damaged-header-size.apk", std::move(sizes.bytes), false});

  SignedApk overrun = sign({v2a, v3a});
  bool found = false;
  for (const LengthField& field : overrun.lengths) {
    if (field.name != "v3 block, signer 1, signed data, certificates") continue;
    // With a 4-byte field at 100 and its container ending at 300, 196 bytes remain and 197 is
    // written.
    put_le(overrun.bytes, field.at, field.container_end - field.at - field.width + 1, field.width);
    found = true;
  }
  // A changed label would otherwise list an intact file as damaged.
  if (!found) throw std::runtime_error("fixtures: no certificates length");
  set.push_back({"damaged-certificates-length.apk", std::move(overrun.bytes), false});

  SignedApk altered = sign({v2a});
  // Manifest data starts at 49, after a 30-byte header and a 19-byte name, so only entry content
  // changes here.
  altered.bytes[100] = static_cast<char>(altered.bytes[100] ^ 1);
  set.push_back({"damaged-entry.apk", std::move(altered.bytes), false});

  SignedApk magic = sign({v2a});
  magic.bytes[magic.block_at + magic.block_size - 1] = '3';
  set.push_back({"damaged-magic.apk", std::move(magic.bytes), false});
  return set;
}

}  // namespace apksign

#include "packages/apk_signers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apk_signer.h"
#include "packages/apk_signers_file.h"
#include "packages/signer_check.h"
#include "packages/zip_end.h"
#include "test_zip.h"

namespace velmora::packages {
namespace {

using apksign::BlockPlan;
using apksign::Scheme;
using apksign::SignerPlan;
using apksign::TestKey;

// Two keys for the whole suite: RSA key generation takes a while.
const TestKey& key_a() {
  static const TestKey key = TestKey::generate(apksign::KeyKind::Rsa2048, "Velmora test A");
  return key;
}
const TestKey& key_b() {
  static const TestKey key = TestKey::generate(apksign::KeyKind::EcP256, "Velmora test B");
  return key;
}

const std::string& unsigned_zip() {
  static const std::string zip = apksign::make_zip(apksign::sample_entries());
  return zip;
}

std::string signed_zip(const std::vector<BlockPlan>& plan,
                       const std::string& zip = unsigned_zip()) {
  return apksign::sign_apk(zip, plan).bytes;
}

ApkSignaturesOrFault read(std::string_view apk) {
  auto signatures = apk_signatures(apk);
  EXPECT_TRUE(signatures) << signatures.error().message();
  return signatures ? *signatures : ApkSignaturesOrFault(tl::unexpected(SigningBlockFault{"io"}));
}

// A signer as a case expects it: scheme, key, and whether the certificate is the key's own.
struct Expected {
  SignatureScheme scheme;
  const TestKey* key;
  bool own_certificate = true;
  std::uint32_t min_sdk = 0;
};

TEST(ApkSigners, Table) {
  const TestKey& a = key_a();
  const TestKey& b = key_b();
  const std::string v2a = signed_zip({{Scheme::V2, {{&a}}}});
  const std::string footer_size_changed = [&] {
    auto apk = apksign::sign_apk(unsigned_zip(), {{Scheme::V2, {{&a}}}});
    apksign::put_le(apk.bytes, apk.block_at + apk.block_size - 24, apk.block_size - 8 - 16, 8);
    return apk.bytes;
  }();
  const std::string header_size_changed = [&] {
    auto apk = apksign::sign_apk(unsigned_zip(), {{Scheme::V2, {{&a}}}});
    apksign::put_le(apk.bytes, apk.block_at, apk.block_size - 8 + 1, 8);
    return apk.bytes;
  }();
  const std::string magic_changed = [&] {
    auto apk = apksign::sign_apk(unsigned_zip(), {{Scheme::V2, {{&a}}}});
    apk.bytes[apk.block_at + apk.block_size - 1] = '3';
    return apk.bytes;
  }();
  const auto footer_size = [&](std::uint64_t size) {
    auto apk = apksign::sign_apk(unsigned_zip(), {{Scheme::V2, {{&a}}}});
    apksign::put_le(apk.bytes, apk.block_at + apk.block_size - 24, size, 8);
    return apk.bytes;
  };
  const std::string jar_only =
      apksign::make_zip({{"AndroidManifest.xml", "m"},
                         {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"},
                         {"META-INF/CERT.SF", "Signature-Version: 1.0\r\n"},
                         {"META-INF/CERT.RSA", "pkcs7"}});
  struct Case {
    const char* name;
    std::string apk;
    std::vector<Expected> signers;
    bool jar_signature = false;
    std::optional<std::string> fault = std::nullopt;  // a piece of the fault's text
  };
  const Case cases[] = {
      {"v2", v2a, {{SignatureScheme::V2, &a}}},
      {"v3", signed_zip({{Scheme::V3, {{&b}}}}), {{SignatureScheme::V3, &b, true, 28}}},
      {"v2 and v3, one key",
       signed_zip({{Scheme::V2, {{&a}}}, {Scheme::V3, {{&a}}}}),
       {{SignatureScheme::V2, &a}, {SignatureScheme::V3, &a, true, 28}}},
      {"v2 by A, v3 by B",
       signed_zip({{Scheme::V2, {{&a}}}, {Scheme::V3, {{&b}}}}),
       {{SignatureScheme::V2, &a}, {SignatureScheme::V3, &b, true, 28}}},
      {"v2, v3 and v3.1",
       signed_zip({{Scheme::V2, {{&a}}}, {Scheme::V3, {{&a}}}, {Scheme::V31, {{&b}}}}),
       {{SignatureScheme::V2, &a},
        {SignatureScheme::V3, &a, true, 28},
        {SignatureScheme::V31, &b, true, 33}}},
      {"two signers in one block",
       signed_zip({{Scheme::V2, {{&a}, {&b}}}}),
       {{SignatureScheme::V2, &a}, {SignatureScheme::V2, &b}}},
      {"archive with a comment",
       signed_zip({{Scheme::V2, {{&b}}}}, apksign::make_zip(apksign::sample_entries(), "build 7")),
       {{SignatureScheme::V2, &b}}},
      {"certificate of another key",
       signed_zip({{Scheme::V2, {{&a, &b}}}}),
       {{SignatureScheme::V2, &a, false}}},
      {"unsigned", unsigned_zip(), {}},
      {"v1 (JAR) signature only", jar_only, {}, true},
      {"wrong magic: no block at all", magic_changed, {}},
      {"header and footer sizes differ", header_size_changed, {}, false, "differs from the size"},
      {"footer size not the block's", footer_size_changed, {}, false, "differs from the size"},
      {"block size below its footer", footer_size(23), {}, false, "less than its footer"},
      {"block size reaching before the file",
       footer_size(1u << 20),
       {},
       false,
       "before the file's start"},
      {"block size above the limit", footer_size(kMaxSigningBlock + 1), {}, false, "above the"},
      {"a second v2 block",
       signed_zip({{Scheme::V2, {{&a}}}, {Scheme::V2, {{&a}}}}),
       {},
       false,
       "second v2 block"},
      {"a block without signers", signed_zip({{Scheme::V3, {}}}), {}, false, "no signer"},
      {"v3 SDK bounds reversed",
       signed_zip({{Scheme::V3, {{&a, nullptr, 30, 29}}}}),
       {},
       false,
       "above the maximum"},
      {"bytes after the end record", v2a + "trailing", {}, false, "no ZIP end record"},
      {"cut in the central directory",
       v2a.substr(0, v2a.size() - 40),
       {},
       false,
       "no ZIP end record"},
      {"cut in half", v2a.substr(0, v2a.size() / 2), {}, false, "no ZIP end record"},
      {"empty file", "", {}, false, "no ZIP end record"},
      {"something in front", "x" + v2a, {}, false, "disagrees"},
  };
  for (const Case& c : cases) {
    const auto result = read(c.apk);
    if (c.fault) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_NE(result.error().what.find(*c.fault), std::string::npos)
          << c.name << ": " << result.error().what;
      continue;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error().what;
    EXPECT_EQ(result->jar_signature, c.jar_signature) << c.name;
    ASSERT_EQ(result->signers.size(), c.signers.size()) << c.name;
    for (std::size_t i = 0; i < c.signers.size(); ++i) {
      const ApkSigner& found = result->signers[i];
      const Expected& expected = c.signers[i];
      EXPECT_EQ(found.scheme, expected.scheme) << c.name << " " << i;
      EXPECT_EQ(found.public_key, expected.key->public_key()) << c.name << " " << i;
      EXPECT_EQ(found.certificate_carries_key, expected.own_certificate) << c.name << " " << i;
      if (expected.own_certificate) {
        EXPECT_EQ(found.certificate, expected.key->certificate()) << c.name << " " << i;
        EXPECT_EQ(found.digest, expected.key->certificate_sha256()) << c.name << " " << i;
      }
      EXPECT_EQ(found.min_sdk, expected.min_sdk) << c.name << " " << i;
      EXPECT_EQ(found.max_sdk, expected.min_sdk ? 0x7FFFFFFFu : 0u) << c.name << " " << i;
    }
  }
}

// Each length the signer wrote, made to overrun what holds it by one byte and then to the
// largest value its width holds, is a fault: never a crash, never signers.
TEST(ApkSigners, EveryLengthOverrunningItsContainerIsAFault) {
  const auto apk = apksign::sign_apk(unsigned_zip(), {{Scheme::V2, {{&key_a()}, {&key_b()}}},
                                                      {Scheme::V3, {{&key_b()}}},
                                                      {Scheme::V31, {{&key_a()}}}});
  ASSERT_GT(apk.lengths.size(), 40u);
  for (const apksign::LengthField& field : apk.lengths) {
    const std::uint64_t largest = field.width == 8 ? ~0ull : 0xFFFFFFFFull;
    for (const std::uint64_t value : {field.container_end - field.at - field.width + 1, largest}) {
      std::string damaged = apk.bytes;
      apksign::put_le(damaged, field.at, value, field.width);
      const auto result = read(damaged);
      EXPECT_FALSE(result) << field.name << " = " << value;
    }
  }
}

TEST(ApkSigners, BlockAloneIsParsedAndFaultsNameWhereTheyAre) {
  const auto apk = apksign::sign_apk(unsigned_zip(), {{Scheme::V3, {{&key_a()}}}});
  const std::string block = apk.bytes.substr(apk.block_at, apk.block_size);
  const auto signers = parse_signing_block(block);
  ASSERT_TRUE(signers) << signers.error().what;
  ASSERT_EQ(signers->signers.size(), 1u);
  EXPECT_EQ(signers->signers[0].certificate, key_a().certificate());
  EXPECT_TRUE(signers->signers[0].digest.empty());
  EXPECT_TRUE(signers->overfull.empty());

  for (const apksign::LengthField& field : apk.lengths) {
    if (field.name != "v3 block, signer 1, signed data, certificates") continue;
    std::string damaged = block;
    apksign::put_le(damaged, field.at - apk.block_at, 100000, field.width);
    const auto fault = parse_signing_block(damaged);
    ASSERT_FALSE(fault);
    EXPECT_EQ(fault.error().what.rfind("signing block: v3 block, signer 1, signed data: the "
                                       "certificates: length 100000 runs past the end",
                                       0),
              0u)
        << fault.error().what;
  }
  EXPECT_FALSE(parse_signing_block(block.substr(1)));
  EXPECT_FALSE(parse_signing_block(""));
}

// Android's v2 verifier refuses a block at its eleventh signer; the parser reads ten of each
// block and counts the others, and no block of them is trusted.
TEST(ApkSigners, MoreThanTenSignersInABlockAreCountedNotRead) {
  struct Case {
    const char* name;
    std::vector<BlockPlan> plan;
    std::size_t read;
    std::vector<OverfullBlock> overfull;
  };
  const auto many = [](Scheme scheme, std::size_t count) {
    BlockPlan block{scheme, {}};
    for (std::size_t i = 0; i < count; ++i) block.signers.push_back({&key_b()});
    return block;
  };
  const Case cases[] = {
      {"ten v2 signers", {many(Scheme::V2, 10)}, 10, {}},
      {"eleven v2 signers", {many(Scheme::V2, 11)}, 10, {{SignatureScheme::V2, 11}}},
      {"ten v2 and twelve v3 signers",
       {many(Scheme::V2, 10), many(Scheme::V3, 12)},
       20,
       {{SignatureScheme::V3, 12}}},
  };
  const SignerPins pins = {key_b().certificate_sha256()};
  for (const Case& c : cases) {
    const auto signatures = read(signed_zip(c.plan));
    ASSERT_TRUE(signatures) << c.name << ": " << signatures.error().what;
    EXPECT_EQ(signatures->signers.size(), c.read) << c.name;
    ASSERT_EQ(signatures->overfull.size(), c.overfull.size()) << c.name;
    std::uint64_t more = 0;
    for (std::size_t i = 0; i < c.overfull.size(); ++i) {
      EXPECT_EQ(signatures->overfull[i].scheme, c.overfull[i].scheme) << c.name;
      EXPECT_EQ(signatures->overfull[i].signers, c.overfull[i].signers) << c.name;
      more += c.overfull[i].signers - kMaxSignersPerBlock;
    }
    const SignerVerdict verdict = judge_signers(signatures, pins);
    EXPECT_EQ(verdict.trusted, c.overfull.empty()) << c.name;
    EXPECT_EQ(verdict.digests, std::vector<std::string>{key_b().certificate_sha256()}) << c.name;
    EXPECT_EQ(verdict.more_signers, more) << c.name;
    if (!c.overfull.empty()) {
      const OverfullBlock& block = c.overfull.front();
      EXPECT_EQ(verdict.finding, "has " + std::to_string(block.signers) + " signers in its " +
                                     std::string(scheme_name(block.scheme)) +
                                     " block, more than the 10 Android accepts")
          << c.name;
    }
  }
}

std::string le(std::uint64_t value, int width) {
  std::string bytes(static_cast<std::size_t>(width), '\0');
  apksign::put_le(bytes, 0, value, width);
  return bytes;
}

std::string prefixed(std::string_view bytes) {
  return le(bytes.size(), 4) + std::string(bytes);
}

// `zip` with `block` laid before its central directory, as a signing tool lays it.
std::string with_block(const std::string& zip, const std::string& block) {
  const std::size_t end = zip.rfind("PK\x05\x06");
  const std::size_t directory =
      static_cast<unsigned char>(zip[end + 16]) |
      static_cast<std::size_t>(static_cast<unsigned char>(zip[end + 17])) << 8 |
      static_cast<std::size_t>(static_cast<unsigned char>(zip[end + 18])) << 16;
  std::string apk = zip.substr(0, directory) + block + zip.substr(directory);
  apksign::put_le(apk, end + block.size() + 16, directory + block.size(), 4);
  return apk;
}

// A signing block whose v2 block lists `first` ten times, then `element` (a signer's bytes)
// again and again until the block holds about `size` bytes; `count` gets how many signers.
std::string block_of_many_signers(const std::string& first, const std::string& element,
                                  std::size_t size, std::uint64_t& count) {
  std::string list;
  for (count = 0; count < kMaxSignersPerBlock; ++count) list += prefixed(first);
  const std::string one = prefixed(element);
  for (; list.size() + one.size() <= size; ++count) list += one;
  const std::string value = prefixed(list);
  const std::string pair = le(4 + value.size(), 8) + le(0x7109871a, 4) + value;
  const std::string after = pair + le(pair.size() + 24, 8) + "APK Sig Block 42";
  return le(after.size(), 8) + after;
}

// The perf guard of the signer check: 1, 2 and 4 MiB of the blocks that cost the most per byte
// (a signer's whole bytes again and again, and empty signers) read and judged. A check that
// grew with the square of the signers would take minutes; the times are printed to show the
// growth, never asserted.
TEST(ApkSigners, ManyTinySignersAreCheckedInLinearTime) {
  const TestKey& key = key_b();
  const std::string signed_data =
      prefixed(prefixed(le(0x0103, 4) + prefixed(std::string(32, 'd')))) +
      prefixed(prefixed(key.certificate())) + prefixed("");
  const std::string tiny_signer = prefixed(signed_data) +
                                  prefixed(prefixed(le(0x0103, 4) + prefixed("s"))) +
                                  prefixed(key.public_key());
  struct Shape {
    const char* name;
    std::string element;
  };
  const Shape shapes[] = {{"copies of one signer", tiny_signer}, {"empty signers", ""}};
  for (const Shape& shape : shapes) {
    for (const std::size_t mib : {1, 2, 4}) {
      std::uint64_t count = 0;
      const std::string apk = with_block(
          unsigned_zip(), block_of_many_signers(tiny_signer, shape.element, mib << 20, count));
      const auto started = std::chrono::steady_clock::now();
      const auto signatures = apk_signatures(apk);
      ASSERT_TRUE(signatures);
      const SignerVerdict verdict = judge_signers(*signatures, {key.certificate_sha256()});
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
      EXPECT_FALSE(verdict.trusted);
      EXPECT_EQ(verdict.finding, "has " + std::to_string(count) +
                                     " signers in its v2 block, more than the 10 Android accepts");
      EXPECT_EQ(verdict.more_signers, count - kMaxSignersPerBlock);
      std::printf("%s, %zu MiB (%llu signers): %.3f s\n", shape.name, mib,
                  static_cast<unsigned long long>(count), took.count());
    }
  }
}

TEST(ApkSigners, CentralDirectoryNamesOfAVersionOneSignature) {
  struct Case {
    const char* name;
    bool signature;
  };
  const Case cases[] = {
      {"META-INF/CERT.SF", true},      {"meta-inf/release.sf", true},
      {"META-INF/CERT.RSA", false},    {"META-INF/MANIFEST.MF", false},
      {"META-INF/sub/CERT.SF", false}, {"META-INF/.SF", false},
      {"res/CERT.SF", false},
  };
  for (const Case& c : cases) {
    const std::string zip = apksign::make_zip({{"a.txt", "a"}, {c.name, "x"}});
    const auto signatures = read(zip);
    ASSERT_TRUE(signatures) << c.name;
    EXPECT_EQ(signatures->jar_signature, c.signature) << c.name;
  }
  EXPECT_FALSE(names_jar_signature("PK\x01\x02", 1));
  EXPECT_EQ(names_jar_signature("", 0), false);
}

// The block and the end record are read with a few positional reads, whatever the file's size:
// here the longest comment keeps the block out of the first read.
TEST(ApkSigners, AFewReadsAtTheEnd) {
  const std::string zip =
      apksign::make_zip(apksign::sample_entries(3 << 20), std::string(0xFFFF, 'c'));
  const std::string apk = signed_zip({{Scheme::V2, {{&key_a()}}}, {Scheme::V3, {{&key_a()}}}}, zip);
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;
  const auto result = read_apk_signatures(
      apk.size(), [&](std::uint64_t offset, std::size_t size) -> platform::IoResult<std::string> {
        reads.emplace_back(offset, size);
        return apk.substr(offset, size);
      });
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->signers.size(), 2u);
  ASSERT_EQ(reads.size(), 3u);  // the end, the block's footer, the block
  EXPECT_EQ(reads[0].second, kZipEndWindow);
  EXPECT_EQ(reads[1].second, kSigningBlockFooter);
  EXPECT_EQ(reads[2].second % 4096, 0u);

  // A failed read is the call's failure, not the APK's fault.
  const auto failed = read_apk_signatures(
      apk.size(), [](std::uint64_t, std::size_t) -> platform::IoResult<std::string> {
        return tl::unexpected(platform::io_error("disk gone"));
      });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "disk gone");
}

TEST(ApkSigners, HostFile) {
  namespace fs = std::filesystem;
  const fs::path path =
      fs::temp_directory_path() / ("velmora-apk-signers-" + std::to_string(::getpid()) + ".apk");
  const std::string apk = signed_zip({{Scheme::V2, {{&key_b()}}}});
  apksign::write_file(path, apk);
  const auto signatures = apk_file_signatures(path);
  ASSERT_TRUE(signatures);
  ASSERT_TRUE(*signatures);
  ASSERT_EQ((*signatures)->signers.size(), 1u);
  EXPECT_EQ((*signatures)->signers[0].digest, key_b().certificate_sha256());
  fs::remove(path);
  const auto missing = apk_file_signatures(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::IOError);
  EXPECT_NE(missing.error().message().find(path.filename().string()), std::string::npos);
}

}  // namespace
}  // namespace velmora::packages

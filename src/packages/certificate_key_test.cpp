/*
 * Tests certificate_public_key() on generated certificates of two key kinds and on hand-built DER.
 * The helpers nest: element() encodes a tag, length and content, sequence() fixes the tag, and
 * certificate() wraps TBS fields in the outer layers. The walk checks only tags and lengths on its
 * way to the key, so plain text can fill the other fields.
 */
#include "packages/certificate_key.h"

#include <gtest/gtest.h>

#include <string>

#include "apk_signer.h"

namespace velmora::packages {
namespace {

using namespace std::string_literals;

// A DER element with a short or long length, as given.
std::string element(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  const std::size_t n = content.size();
  // Picks the shortest form, as DER demands: 300 bytes of content gives 82 01 2C. Two length bytes
  // are the most written here, so content must stay below 65,536 bytes.
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x100) {
    out += "\x81" + std::string(1, static_cast<char>(n));
  } else {
    out += "\x82" + std::string(1, static_cast<char>(n >> 8)) + static_cast<char>(n & 0xFF);
  }
  return out + content;
}

std::string sequence(const std::string& content) {
  return element(0x30, content);
}

// A certificate of the given TBS fields, with placeholder algorithm and signature.
std::string certificate(const std::string& tbs_fields) {
  // The s suffix matters: without it the literal would end at its NUL and the last element would
  // be empty.
  return sequence(sequence(tbs_fields) + sequence("") + element(0x03, "\0"s));
}

// Shaped like a SubjectPublicKeyInfo: an algorithm sequence, then a bit string whose leading zero
// byte says that no bits are unused.
const std::string kKey = sequence(sequence(element(0x06, "\x2a\x86")) + element(0x03, "\0key"s));
// The four sequences skipped between serial number and key; the empty first one stands for the
// signature algorithm.
const std::string kNames =
    sequence("") + sequence("issuer") + sequence("validity") + sequence("subject");

TEST(CertificateKey, RealCertificatesOfBothKeyKinds) {
  for (const auto kind : {apksign::KeyKind::Rsa2048, apksign::KeyKind::EcP256}) {
    const auto key = apksign::TestKey::generate(kind, "Velmora key test");
    const auto found = certificate_public_key(key.certificate());
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, key.public_key());
    // Every cut of a real certificate is refused, whatever byte it ends on.
    for (std::size_t size = 0; size < key.certificate().size(); ++size) {
      EXPECT_FALSE(certificate_public_key(key.certificate().substr(0, size))) << size;
    }
  }
}

TEST(CertificateKey, Table) {
  // 66 bytes in all, so it starts 30 40, and the malformed cases below can swap that two-byte
  // header for another encoding of the same length. The trailing "ext" shows that fields after the
  // key are ignored.
  const std::string v3 = certificate(element(0xA0, element(0x02, "\x02")) +
                                     element(0x02, "\x01\x02") + kNames + kKey + sequence("ext"));
  // Over 256 bytes: two length bytes.
  const std::string long_lengths =
      certificate(element(0x02, "\x05") + kNames + kKey + sequence(std::string(300, 'x')));
  // The case with nine length bytes relies on this two-byte form. It puts seven bytes, 01 and six
  // zeros, before the real 01 67 (359); in 64 bits the leading 01 would be shifted out and leave
  // exactly 359, so only the limit on the count refuses it.
  ASSERT_EQ(long_lengths.substr(0, 2), "\x30\x82");
  struct Case {
    const char* name;
    std::string certificate;
    bool found;
  };
  const Case cases[] = {
      {"with a version", v3, true},
      {"version 1, no version field", certificate(element(0x02, "\x05") + kNames + kKey), true},
      {"long lengths",
       certificate(element(0x02, "\x05") + kNames + kKey + sequence(std::string(300, 'x'))), true},
      {"a byte after the end", v3 + "x", false},
      {"empty", "", false},
      {"not a sequence", element(0x31, "x"), false},
      {"indefinite length", "\x30\x80" + v3.substr(2) + std::string(2, '\0'), false},
      {"length with a leading zero byte",
       "\x30\x82\x00"s + std::string(1, static_cast<char>(v3.size() - 2)) + v3.substr(2), false},
      {"long form for a short length", "\x30\x81" + v3.substr(1), false},
      {"nine length bytes, whose value would wrap",
       "\x30\x89\x01\x00\x00\x00\x00\x00\x00"s + long_lengths.substr(2), false},
      {"length beyond the bytes", "\x30\x84\x7f\xff\xff\xff" + v3.substr(2), false},
      {"no serial number", certificate(kNames + kKey), false},
      {"a field missing", certificate(element(0x02, "\x05") + sequence("") + sequence("i") + kKey),
       false},
      {"key not a sequence", certificate(element(0x02, "\x05") + kNames + element(0x04, "key")),
       false},
      {"high tag number", certificate(element(0x02, "\x05") + kNames + "\x3f\x01\x00"s), false},
      {"to-be-signed part cut", sequence(sequence(element(0x02, "\x05") + kNames)), false},
  };
  for (const Case& c : cases) {
    const auto found = certificate_public_key(c.certificate);
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (found) {
      // The view must cover the key's own tag and length too, not just its content.
      EXPECT_EQ(*found, kKey) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmora::packages

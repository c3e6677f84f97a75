#include "packages/signer_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "packages/signer_pins.h"

namespace velmora::packages {
namespace {

const std::string kA(64, 'a');
const std::string kB = std::string(63, 'b') + "0";
const std::string kC(64, 'c');
const std::string kD(64, 'd');
const std::string kE(64, 'e');

ApkSigner signer(SignatureScheme scheme, const std::string& digest, bool carries_key = true) {
  ApkSigner s;
  s.scheme = scheme;
  s.digest = digest;
  s.certificate_carries_key = carries_key;
  return s;
}

ApkSignaturesOrFault signed_by(std::vector<ApkSigner> signers, bool jar = false) {
  return ApkSignatures{std::move(signers), jar};
}

TEST(SignerCheck, Table) {
  using S = SignatureScheme;
  const SignerPins pins = {kA, kC};
  struct Case {
    const char* name;
    ApkSignaturesOrFault apk;
    SignerPins pins;
    bool trusted;
    std::vector<std::string> digests;
    std::string finding;
  };
  const Case cases[] = {
      {"v2, pinned", signed_by({signer(S::V2, kA)}), pins, true, {kA}, ""},
      {"v2 and v3 by one pinned key",
       signed_by({signer(S::V2, kA), signer(S::V3, kA)}),
       pins,
       true,
       {kA},
       ""},
      {"two pinned keys",
       signed_by({signer(S::V2, kA), signer(S::V3, kC)}),
       pins,
       true,
       {kA, kC},
       ""},
      {"unpinned key",
       signed_by({signer(S::V2, kB), signer(S::V3, kB)}),
       pins,
       false,
       {kB},
       "is signed by " + kB + " (v2, v3), which is not pinned"},
      {"pinned v2 beside an unpinned v3",
       signed_by({signer(S::V2, kA), signer(S::V3, kB)}),
       pins,
       false,
       {kA, kB},
       "is signed by " + kA + " (v2), " + kB + " (v3), of which " + kB + " is not pinned"},
      {"unpinned v3.1",
       signed_by({signer(S::V2, kA), signer(S::V3, kA), signer(S::V31, kB)}),
       pins,
       false,
       {kA, kB},
       "is signed by " + kA + " (v2, v3), " + kB + " (v3.1), of which " + kB + " is not pinned"},
      {"nothing pinned",
       signed_by({signer(S::V2, kA), signer(S::V2, kB)}),
       {},
       false,
       {kA, kB},
       "is signed by " + kA + " (v2), " + kB + " (v2), of which " + kA + ", " + kB +
           " are not pinned"},
      {"five signers, three named",
       signed_by({signer(S::V2, kA), signer(S::V2, kB), signer(S::V2, kC), signer(S::V2, kD),
                  signer(S::V2, kE)}),
       {kA},
       false,
       {kA, kB, kC, kD, kE},
       "is signed by " + kA + " (v2), " + kB + " (v2), " + kC + " (v2) and 2 more, of which " + kB +
           ", " + kC + ", " + kD + " and 1 more are not pinned"},
      {"pinned certificate without the signer's key",
       signed_by({signer(S::V2, kA), signer(S::V3, kA, false)}),
       pins,
       false,
       {kA},
       "has a v3 signer whose certificate " + kA + " does not carry the signer's public key"},
      {"v1 (JAR) only",
       signed_by({}, true),
       pins,
       false,
       {},
       "has only a v1 (JAR) signature, which no pin covers: it needs a v2 or v3 signature"},
      {"not signed", signed_by({}), pins, false, {}, "is not signed"},
      {"damaged",
       tl::unexpected(SigningBlockFault{"signing block: no magic at its end"}),
       pins,
       false,
       {},
       "cannot be checked: signing block: no magic at its end"},
  };
  for (const Case& c : cases) {
    const SignerVerdict verdict = judge_signers(c.apk, c.pins);
    EXPECT_EQ(verdict.trusted, c.trusted) << c.name;
    EXPECT_EQ(verdict.digests, c.digests) << c.name;
    EXPECT_EQ(verdict.finding, c.finding) << c.name;
  }
  const SignerVerdict refused = judge_signers(signed_by({}), pins);
  EXPECT_EQ(signer_refusal("velmora-epaper-2.1.apk", refused),
            "velmora-epaper-2.1.apk is not signed; trusted signers are set by "
            "VELMORA_TRUSTED_SIGNERS");
}

TEST(SignerPins, ListTable) {
  const std::string upper = "ABCDEF0123456789" + std::string(48, 'F');
  const std::string lower = "abcdef0123456789" + std::string(48, 'f');
  struct Case {
    const char* name;
    std::string list;
    std::optional<SignerPins> pins;  // nullopt: refused
    std::string error = "";
  };
  const Case cases[] = {
      {"one", kA, SignerPins{kA}},
      {"two with blanks around commas", " " + kA + " ,\t" + kB + " ", SignerPins{kA, kB}},
      {"upper case read as lower case", upper, SignerPins{lower}},
      {"repeats count once", kA + "," + kA, SignerPins{kA}},
      {"empty entries ignored", "," + kA + ",," + kB + ",", SignerPins{kA, kB}},
      {"empty", "", SignerPins{}},
      {"blanks and commas", " , ", SignerPins{}},
      {"63 digits", kA.substr(1), std::nullopt,
       "not a certificate SHA-256 digest (64 hex digits): \"" + kA.substr(1) + "\""},
      {"65 digits", kA + "a", std::nullopt},
      {"a long entry, quoted in part", std::string(100, 'x'), std::nullopt,
       "not a certificate SHA-256 digest (64 hex digits): \"" + std::string(72, 'x') + "\"..."},
      {"colon-separated", "AA:BB:CC", std::nullopt},
      {"semicolon as separator", kA + ";" + kB, std::nullopt},
      {"a blank inside", kA.substr(0, 32) + " " + kA.substr(32), std::nullopt},
      {"not hex", std::string(64, 'g'), std::nullopt},
      {"a control character, quoted on one line", "\x1b[2J", std::nullopt,
       "not a certificate SHA-256 digest (64 hex digits): \"\\u{1b}[2J\""},
  };
  for (const Case& c : cases) {
    const auto pins = parse_signer_pins(c.list);
    ASSERT_EQ(pins.has_value(), c.pins.has_value()) << c.name;
    if (pins) {
      EXPECT_EQ(*pins, *c.pins) << c.name;
    } else if (!c.error.empty()) {
      EXPECT_EQ(pins.error(), c.error) << c.name;
    }
  }
}

TEST(SignerPins, TheEnvironmentReplacesTheBuildsList) {
  struct Case {
    const char* name;
    std::string built_in;
    std::optional<std::string> env;
    std::optional<SignerPins> pins;
    TrustedSigners::Source source = TrustedSigners::Source::Build;
    std::string error = "";
  };
  const Case cases[] = {
      {"nothing anywhere", "", std::nullopt, SignerPins{}},
      {"the build's list", kA, std::nullopt, SignerPins{kA}},
      {"the environment's list replaces it", kA, kB + "," + kC, SignerPins{kB, kC},
       TrustedSigners::Source::Environment},
      {"the environment's list alone", "", kB, SignerPins{kB}, TrustedSigners::Source::Environment},
      {"a blank variable counts as unset", kA, " ", SignerPins{kA}},
      {"an empty variable counts as unset", kA, "", SignerPins{kA}},
      {"a malformed variable", kA, "abc", std::nullopt, TrustedSigners::Source::Build,
       "VELMORA_TRUSTED_SIGNERS: not a certificate SHA-256 digest (64 hex digits): \"abc\""},
      {"a malformed build list", "abc", std::nullopt, std::nullopt, TrustedSigners::Source::Build,
       "VELMORA_TRUSTED_SIGNERS (built in): not a certificate SHA-256 digest (64 hex digits): "
       "\"abc\""},
  };
  for (const Case& c : cases) {
    const SignerEnvLookup env = [&](const char* name) -> std::optional<std::string> {
      EXPECT_STREQ(name, "VELMORA_TRUSTED_SIGNERS");
      return c.env;
    };
    const auto trusted = trusted_signers(c.built_in, env);
    ASSERT_EQ(trusted.has_value(), c.pins.has_value()) << c.name;
    if (trusted) {
      EXPECT_EQ(trusted->pins, *c.pins) << c.name;
      EXPECT_EQ(trusted->source, c.source) << c.name;
    } else {
      EXPECT_EQ(trusted.error(), c.error) << c.name;
    }
  }
  // Whatever the build was configured with reads as a list (CMake checked it).
  EXPECT_TRUE(parse_signer_pins(built_in_signer_pins()));
}

}  // namespace
}  // namespace velmora::packages

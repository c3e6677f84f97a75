// The package folder's index: what is written is read back, on either host's line ends, and
// anything that could point outside the folder or mislead a check is refused.
#include "packages/package_index.h"

#include <gtest/gtest.h>

namespace velmora::packages {
namespace {

PackageIndex sample_index() {
  PackageIndex index;
  index.saved = "2026-12-16T19:30:00Z";
  index.server = "https://packages.velmora.io";
  index.beta = true;
  platform::Sha256Digest digest{};
  // Byte i is i * 9 cut to eight bits: 0, 9, 18, 27 and 36 print as 0009121b24, the run the first
  // test looks for, and i = 29 gives 261, stored as 5. Values below 16 at the start check that a
  // byte is written with its leading zero.
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 9);
  // The second size is above the 32-bit range, so narrowing it while writing or reading would
  // break the round trip.
  index.files = {{"android/webview/version.json", 16, digest},
                 {"epaper/android/beta/v2.3.0-beta.1/velmora-epaper.apk", 5'000'000'000, {}}};
  return index;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(PackageIndex, WrittenTextIsReadBackWithEitherLineEnd) {
  const PackageIndex index = sample_index();
  const std::string text = format_index(index);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_NE(text.find("\"sha256\": \"0009121b24"), std::string::npos) << text;
  for (const std::string& form : {text, with_crlf(text)}) {
    const auto parsed = parse_index(form);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, index);
  }
  ASSERT_NE(index.find("android/webview/version.json"), nullptr);
  EXPECT_EQ(index.find("android/webview/version.json")->size, 16u);
  // A lookup needs the whole path: the folder of a listed file is not an entry.
  EXPECT_EQ(index.find("android/webview"), nullptr);
}

TEST(PackageIndex, RefusedTextsSayWhy) {
  const std::string digest(64, 'a');
  // The header around the entries is valid in itself, so a refusal comes from the entries.
  const auto document = [&](const std::string& files) {
    return R"({"format": 1, "saved": "t", "server": "s", "beta": false, "files": [)" + files + "]}";
  };
  // The path goes into the JSON text as it stands, so a case must escape it: four backslashes in
  // the table's source are two in the JSON and one in the decoded path. The expected reason has
  // two again, as it quotes the path escaped.
  const auto file = [&](const std::string& path) {
    return R"({"path": ")" + path + R"(", "size": 1, "sha256": ")" + digest + R"("})";
  };
  struct Case {
    std::string text;
    // Just the start is compared, which leaves the wording after it free.
    std::string reason_start;
  };
  const Case cases[] = {
      {"", "not JSON: "},
      {"[]", "not a JSON object"},
      {R"({"format": 2, "saved": "t", "server": "s", "beta": false, "files": []})",
       "\"format\" must be 1"},
      {R"({"format": 1, "server": "s", "beta": false, "files": []})", "\"saved\" must be"},
      {R"({"format": 1, "saved": "t", "server": "s", "beta": "no", "files": []})",
       "\"beta\" must be"},
      {document(R"({"path": "a", "size": -1, "sha256": ")" + digest + "\"}"), "every file needs"},
      {document(file("../outside.apk")), "the path \"../outside.apk\" is not"},
      {document(file("/etc/passwd")), "the path \"/etc/passwd\" is not"},
      {document(file("android\\\\webview")), "the path \"android\\\\webview\" is not"},
      {document(file("a/b") + "," + file("a/b")), "the path \"a/b\" is listed twice"},
      {document(R"({"path": "a", "size": 1, "sha256": "abc"})"),
       "the SHA-256 of \"a\" is not 64 hex digits"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_index(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_TRUE(parsed.error().starts_with(c.reason_start)) << c.text << "\n" << parsed.error();
  }
  // Two different paths built by the same helpers are accepted, so the refusals above are not
  // caused by the helpers' own text.
  EXPECT_TRUE(parse_index(document(file("a/b") + "," + file("a/c"))));
}

}  // namespace
}  // namespace velmora::packages

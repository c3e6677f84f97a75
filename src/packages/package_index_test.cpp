// The package folder's index and layout paths: what is written is read back, on either host's
// line ends, and anything that could point outside the folder or mislead a check is refused.
#include "packages/package_index.h"

#include <gtest/gtest.h>

#include "packages/package_layout.h"

namespace velmora::packages {
namespace {

PackageIndex sample_index() {
  PackageIndex index;
  index.saved = "2026-12-16T19:30:00Z";
  index.server = "https://packages.velmora.io";
  index.beta = true;
  platform::Sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 9);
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
  EXPECT_EQ(index.find("android/webview"), nullptr);
}

TEST(PackageIndex, RefusedTextsSayWhy) {
  const std::string digest(64, 'a');
  const auto document = [&](const std::string& files) {
    return R"({"format": 1, "saved": "t", "server": "s", "beta": false, "files": [)" + files + "]}";
  };
  const auto file = [&](const std::string& path) {
    return R"({"path": ")" + path + R"(", "size": 1, "sha256": ")" + digest + R"("})";
  };
  struct Case {
    std::string text;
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
  EXPECT_TRUE(parse_index(document(file("a/b") + "," + file("a/c"))));
}

TEST(PackageLayout, PathsAndWhatMayBeAPathInsideAFolder) {
  EXPECT_EQ(app_folder_path(false), "epaper/android");
  EXPECT_EQ(app_folder_path(true), "epaper/android/beta");
  EXPECT_EQ(manifest_path(kWebviewFolderPath), "android/webview/version.json");
  EXPECT_EQ(webview_file_path(121, true), "android/webview/v121/trichrome.apk");
  EXPECT_EQ(webview_file_path(121, false), "android/webview/v121/webview.apk");
  EXPECT_EQ(app_file_path("epaper/android", "2.2.0"), "epaper/android/v2.2.0/velmora-epaper.apk");

  for (const char* fine :
       {"a", "android/webview/v121/trichrome.apk", "v2.3.0-beta.1/x y.apk", "caf\xC3\xA9/f.apk"}) {
    EXPECT_TRUE(is_portable_path(fine)) << fine;
  }
  for (const char* bad : {"", "/a", "a/", "a//b", "./a", "a/../b", "..", "a\\b", "C:/a", "a:b",
                          "a/b.", "a /b", "a\tb", "a?b", "a*b", "a|b", "a\"b", "a<b"}) {
    EXPECT_FALSE(is_portable_path(bad)) << bad;
  }
  const std::string base = "https://127.0.0.1:8443";
  EXPECT_EQ(layout_path_of(base + "/epaper/android/beta", base), "epaper/android/beta");
  for (const std::string& elsewhere :
       {base, base + "/", base + "0/epaper/android", std::string("https://other/epaper")}) {
    EXPECT_EQ(layout_path_of(elsewhere, base), std::nullopt) << elsewhere;
  }
  EXPECT_EQ(host_path_in("pk", "android/webview/version.json"),
            std::filesystem::path("pk") / "android" / "webview" / "version.json");
}

}  // namespace
}  // namespace velmora::packages

/*
 * Checks the two manifest decoders on fixed texts, without fetching anything. Every row of the
 * table is given to both decoders, so it also shows that neither takes the other's key. Separate
 * checks cover the wording of errors and that unreadable input bytes do not reach the message as
 * they are.
 */
#include "packages/remote_version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/text.h"

namespace velmora::packages {
namespace {

// One document with the outcome expected from each decoder; the outcomes are independent, so a row
// may suit both, one or neither.
struct ManifestCase {
  const char* name;
  std::string document;
  std::optional<std::string> app;        // nullopt: the app decoder fails
  std::optional<std::uint32_t> webview;  // nullopt: the webview decoder fails
};

class ManifestTable : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestTable, DecodesOrRefuses) {
  const ManifestCase& c = GetParam();
  const auto app = parse_app_manifest(c.document);
  // The ASSERT in each branch ends the test on a mismatch, before a value or an error that is not
  // there is read.
  if (c.app) {
    ASSERT_TRUE(app) << app.error().message();
    EXPECT_EQ(*app, *c.app);
  } else {
    ASSERT_FALSE(app);
    // Malformed content is reported under the same kind as a failed transfer, so callers have one
    // kind to handle.
    EXPECT_EQ(app.error().kind(), ErrorKind::HttpError);
    EXPECT_FALSE(app.error().message().empty());
  }
  const auto webview = parse_webview_manifest(c.document);
  if (c.webview) {
    ASSERT_TRUE(webview) << webview.error().message();
    EXPECT_EQ(*webview, *c.webview);
  } else {
    ASSERT_FALSE(webview);
    EXPECT_EQ(webview.error().kind(), ErrorKind::HttpError);
  }
}

// The last argument makes each row's name part of its test's name, so names must be unique and
// hold no blanks or punctuation. Rows worth noting: "1.4.10 " keeps its trailing blank because the
// string is returned unchanged; 120.0 is refused although it is whole, as the library reports it
// as a float; 4294967295 and 4294967296 sit on either side of the 32-bit limit; in
// "ExtraOfEveryType" a nested "version" holding text does not disturb the outer one.
INSTANTIATE_TEST_SUITE_P(
    Documents, ManifestTable,
    ::testing::Values(
        ManifestCase{"AppWithNestedExtra", R"({"Version": "2.0.0", "notes": {"a": [1, 2]}})",
                     "2.0.0", std::nullopt},
        ManifestCase{"WebviewPlain", R"({"version": 120})", std::nullopt, 120u},
        ManifestCase{"BothKeys", R"({"version": 7, "Version": "1.4.10 "})", "1.4.10 ", 7u},
        ManifestCase{"ExtraOfEveryType",
                     R"({"x": null, "y": true, "z": -1.5, "w": [{"version": "no"}], "version": 1})",
                     std::nullopt, 1u},
        ManifestCase{"NestedKeyDoesNotCount", R"({"a": {"Version": "1", "version": 1}})",
                     std::nullopt, std::nullopt},
        ManifestCase{"StringWhereNumber", R"({"version": "120"})", std::nullopt, std::nullopt},
        ManifestCase{"NumberWhereString", R"({"Version": 3})", std::nullopt, std::nullopt},
        ManifestCase{"Negative", R"({"version": -1})", std::nullopt, std::nullopt},
        ManifestCase{"Fraction", R"({"version": 120.0})", std::nullopt, std::nullopt},
        ManifestCase{"U32Max", R"({"version": 4294967295})", std::nullopt, 4294967295u},
        ManifestCase{"AboveU32", R"({"version": 4294967296})", std::nullopt, std::nullopt},
        ManifestCase{"NullValue", R"({"Version": null, "version": null})", std::nullopt,
                     std::nullopt},
        ManifestCase{"ObjectValue", R"({"Version": {}, "version": []})", std::nullopt,
                     std::nullopt},
        ManifestCase{"DuplicateKey", R"({"Version": "1", "version": 1, "Version": "1",
                     "version": 1})",
                     std::nullopt, std::nullopt},
        ManifestCase{"TrailingBlankLines", "{\"Version\": \"1\", \"version\": 2}\n\n \r\n\t", "1",
                     2u},
        ManifestCase{"SecondObject", R"({"Version": "1", "version": 2} {})", std::nullopt,
                     std::nullopt},
        ManifestCase{"TrailingGarbage", R"({"Version": "1", "version": 2}x)", std::nullopt,
                     std::nullopt},
        ManifestCase{"NotAnObject", R"(["Version", "1"])", std::nullopt, std::nullopt},
        ManifestCase{"BareString", R"("1.0")", std::nullopt, std::nullopt},
        ManifestCase{"Empty", "", std::nullopt, std::nullopt},
        ManifestCase{"Truncated", R"({"Version": "1")", std::nullopt, std::nullopt},
        ManifestCase{"EscapedText", R"({"Version": "1.0\u00e9\"x"})", "1.0\xc3\xa9\"x",
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestErrors, SayWhatIsWrong) {
  // The document has just the capitalised key, so the reason must name the lower-case one that was
  // looked for.
  EXPECT_NE(parse_webview_manifest(R"({"Version": 1})").error().message().find("\"version\""),
            std::string::npos);
  // A repeat is refused as such, rather than the first or the last value winning.
  EXPECT_NE(parse_app_manifest(R"({"Version": "1", "Version": "2"})")
                .error()
                .message()
                .find("more than once"),
            std::string::npos);
  // The reader's text quotes the bytes it stopped at; an ill-formed one must not reach the
  // terminal as it is.
  for (const char* document :
       {"{\"a\": {\"Version\": \"1\", \"version\"\x81: 1}}", "{\"a\x81\": 1}", "\xff"}) {
    // The stray byte sits after a nested key, inside a key and at the very start, so the reader
    // stops in three different states. The message must be valid UTF-8 each time.
    const auto app = parse_app_manifest(document);
    ASSERT_FALSE(app) << document;
    EXPECT_TRUE(platform::is_valid_utf8(app.error().message())) << app.error().message();
  }
}

}  // namespace
}  // namespace velmora::packages

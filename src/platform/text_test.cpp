#include "platform/text.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

TEST(Utf8, ValidityAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x93\xB1"));   // U+1F4F1
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong '/'
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("abc\xE2\x82"));       // truncated
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim("  \t value \r\n"), "value");
  EXPECT_EQ(trim("\xC2\xA0x y\xE3\x80\x80"), "x y");  // NBSP and ideographic space
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(DebugQuote, EscapesEverythingThatWouldBreakTheLine) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"t\tr\rn\n", R"("t\tr\rn\n")"},
      {std::string("nul\0x", 5), R"("nul\u{0}x")"},
      {"esc\x1b[0m", R"("esc\u{1b}[0m")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF", R"("bad\u{ff}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.in), c.out) << c.in;
}

TEST(ParseUnsigned, AcceptsPlusAndDigitsWithinRange) {
  EXPECT_EQ(parse_unsigned("0", 255), 0u);
  EXPECT_EQ(parse_unsigned("255", 255), 255u);
  EXPECT_EQ(parse_unsigned("+7", 255), 7u);
  EXPECT_EQ(parse_unsigned("007", 255), 7u);
  EXPECT_EQ(parse_unsigned("4294967295", 4294967295u), 4294967295u);
  EXPECT_EQ(parse_unsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
  for (const char* bad : {"", "+", "256", "-1", "1.5", " 5", "5 ", "++1", "4294967296x"}) {
    EXPECT_FALSE(parse_unsigned(bad, 255).has_value()) << bad;
  }
  EXPECT_FALSE(parse_unsigned("18446744073709551616", UINT64_MAX).has_value());
  EXPECT_FALSE(parse_unsigned("4294967296", 4294967295u).has_value());
}

}  // namespace
}  // namespace velmora::platform

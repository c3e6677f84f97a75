/*
 * Checks the text helpers against expected results spelled out byte by byte. The escaping and
 * quoting tests run over tables, and each failure prints the row's label or input. Several
 * literals are split in two because a \x escape takes in every hex digit that follows it, so a
 * plain "b" or "31m" must start a new literal.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

TEST(Utf8, ValidityAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x93\xB1"));   // U+1F4F1
  // The four refusals below each hit another rule: a first byte never allowed, a second byte too
  // high after ED, one too high after F4, and a sequence cut short.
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
  // Nothing but spaces lets the leading scan run to the end, leaving an empty view.
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(EscapeForDisplay, NothingFromOutsideIsInterpreted) {
  struct Case {
    const char* what;
    std::string in;
    std::string one_line;
    std::string lines;
  };
  // Each row holds the input, then the result for one line and for a block of lines. Those two
  // differ only in the row with tab and line feed, where the carriage return stays escaped in
  // both. The row with a NUL gives its length, since a C string would stop there.
  const Case cases[] = {
      {"plain text and non-ASCII stay", "BDL 55\xC3\xA9 \\x1b", "BDL 55\xC3\xA9 \\x1b",
       "BDL 55\xC3\xA9 \\x1b"},
      {"title change and clear screen", "BDL\x1b]0;owned\x07\x1b[2J",
       "BDL\\x1b]0;owned\\x07\\x1b[2J", "BDL\\x1b]0;owned\\x07\\x1b[2J"},
      {"C1 CSI as a code point",
       "a\xC2\x9B"
       "31m",
       "a<U+009B>31m", "a<U+009B>31m"},
      {"C1 CSI as a raw byte",
       "a\x9B"
       "31m",
       "a\\x9b31m", "a\\x9b31m"},
      {"line breaks and tabs", "a\tb\r\nc", "a\\tb\\r\\nc", "a\tb\\r\nc"},
      {"DEL and NUL", std::string("a\x7F\0b", 4), "a\\x7f\\x00b", "a\\x7f\\x00b"},
      {"bidi override and isolate", "x\xE2\x80\xAEy\xE2\x81\xA6z", "x<U+202E>y<U+2066>z",
       "x<U+202E>y<U+2066>z"},
      {"line separator",
       "a\xE2\x80\xA8"
       "b",
       "a<U+2028>b", "a<U+2028>b"},
      {"truncated and overlong sequences", "\xE2\x82|\xC0\xAF", "\\xe2\\x82|\\xc0\\xaf",
       "\\xe2\\x82|\\xc0\\xaf"},
  };
  for (const auto& c : cases) {
    // Leaves out the shape, so this also checks that one line is the default.
    EXPECT_EQ(escape_for_display(c.in), c.one_line) << c.what;
    EXPECT_EQ(escape_for_display(c.in, TextShape::Lines), c.lines) << c.what;
  }
}

TEST(EscapeForDisplay, IsLinearOnItsWorstInput) {
  // 8 MiB of controls, each written as four bytes: a quadratic writer would not finish.
  const std::string hostile(8u << 20, '\x1b');
  // Each ESC becomes \x1b, so 8 MiB of input must give exactly 32 MiB.
  EXPECT_EQ(escape_for_display(hostile).size(), hostile.size() * 4);
}

TEST(DebugQuote, EscapesEverythingThatWouldBreakTheLine) {
  struct Case {
    std::string in, out;
  };
  // The row with é stays as it is, while the lone FF byte is shown by its value. The NUL row needs
  // its explicit length of 5 to keep the x after it.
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
  // The last digit meets the limit exactly: (max - 5) / 10 equals the value read so far. One more,
  // as tested further down, makes the quotient one smaller and is refused.
  EXPECT_EQ(parse_unsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
  // All are tried with max 255, so the last one is already refused at its third digit, 429, before
  // the x is reached.
  for (const char* bad : {"", "+", "256", "-1", "1.5", " 5", "5 ", "++1", "4294967296x"}) {
    EXPECT_FALSE(parse_unsigned(bad, 255).has_value()) << bad;
  }
  EXPECT_FALSE(parse_unsigned("18446744073709551616", UINT64_MAX).has_value());
  // Fits in 64 bits, so the refusal comes from the caller's max and not from the width of the
  // type.
  EXPECT_FALSE(parse_unsigned("4294967296", 4294967295u).has_value());
}

}  // namespace
}  // namespace velmora::platform

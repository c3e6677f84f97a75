/*
 * Checks the terminal text helpers: how a style wraps text in escape sequences, when an emoji
 * gives way to its fallback, and how many columns a string takes when it is measured or cut.
 * Expected strings are written as raw bytes, so the order of the escapes is checked along with the
 * text.
 */
#include "term/style.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::term {
namespace {

TEST(Paint, ColourThenAttributeThenTextThenReset) {
  EXPECT_EQ(paint("T", Style{Color::Blue, Attribute::Bold}, true), "\x1b[34m\x1b[1mT\x1b[0m");
  EXPECT_EQ(paint("T", kDim, true), "\x1b[2mT\x1b[0m");
  EXPECT_EQ(paint("T", kRed, true), "\x1b[31mT\x1b[0m");
  EXPECT_EQ(paint("T", Style{Color::Cyan, Attribute::None}, true), "\x1b[36mT\x1b[0m");
  EXPECT_EQ(paint("T", Style{}, true), "T");
  EXPECT_EQ(paint("T", Style{Color::Green, Attribute::Bold}, false), "T");
}

TEST(Emoji, ChosenByWtSessionHoldingValidText) {
  // The fallback is empty, so an empty result means that the emoji was turned down.
  const Emoji marker{"\xE2\x9C\x85", ""};
  unsetenv("WT_SESSION");
  EXPECT_EQ(emoji_text(marker), "");
  setenv("WT_SESSION", "", 1);
  EXPECT_EQ(emoji_text(marker), "\xE2\x9C\x85");
  // The byte 0xFF never occurs in UTF-8, so the variable is set but counts as absent.
  setenv("WT_SESSION", "\xFF", 1);
  EXPECT_EQ(emoji_text(marker), "");
  unsetenv("WT_SESSION");
}

TEST(DisplayWidth, CountsColumnsNotBytes) {
  struct Case {
    const char* text;
    std::size_t width;
  };
  const Case cases[] = {
      {"Velmora", 7},
      {"\x1b[34m\x1b[1mTitle\x1b[0m", 5},
      {"\xF0\x9F\x93\xB1", 2},          // mobile phone
      {"\xE2\x9C\x85 ok", 5},           // check mark, blank, ok
      {"\xE2\xAC\x86\xEF\xB8\x8F", 1},  // up arrow + VS16
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},  // two CJK ideographs
      {"e\xCC\x81", 1},                 // e + combining acute
      {"\xE2\x81\x9B ", 2},             // four-dot punctuation and a blank
  };
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(TruncateToWidth, KeepsWholeCharactersAndEscapes) {
  EXPECT_EQ(truncate_to_width("abcdef", 3), "abc");
  // Both ideographs need four columns, so the second is dropped whole.
  EXPECT_EQ(truncate_to_width("\xE6\x97\xA5\xE6\x9C\xAC", 3), "\xE6\x97\xA5");
  EXPECT_EQ(truncate_to_width("\x1b[2mab\x1b[0m", 1), "\x1b[2ma");
  EXPECT_EQ(truncate_to_width("short", 80), "short");
}

}  // namespace
}  // namespace velmora::term

#include "term/line_editor.h"

#include <gtest/gtest.h>

namespace velmora::term {
namespace {

using platform::Key;
using platform::KeyKind;

TEST(LineEditor, KeySequences) {
  const Key left{KeyKind::Left, {}}, right{KeyKind::Right, {}}, home{KeyKind::Home, {}},
      end{KeyKind::End, {}}, back{KeyKind::Backspace, {}}, del{KeyKind::Delete, {}};
  auto chars = [](std::string_view text) {
    std::vector<Key> keys;
    for (const char c : text) keys.push_back(Key{KeyKind::Char, std::string(1, c)});
    return keys;
  };
  struct Case {
    std::vector<Key> keys;
    const char* before;
    const char* after;
  };
  std::vector<Case> cases = {
      {chars("abc"), "abc", ""},
      {{back}, "", ""},
      {{del, left, right}, "", ""},
      {{}, "", ""},
  };
  auto add = [&](std::vector<std::vector<Key>> parts, const char* before, const char* after) {
    std::vector<Key> keys;
    for (auto& part : parts) keys.insert(keys.end(), part.begin(), part.end());
    cases.push_back({keys, before, after});
  };
  add({chars("abc"), {left, back}}, "a", "c");
  add({chars("abc"), {home, del}}, "", "bc");
  add({chars("abc"), {home, right, right, right, right}}, "abc", "");
  add({chars("abc"), {home}, chars("X"), {end}, chars("Y")}, "XabcY", "");
  add({chars("abc"), {left, left, left, left, back}}, "", "abc");
  add({{Key{KeyKind::Char, "\xE6\x97\xA5"}}, chars("x"), {left, left, del}}, "", "x");

  for (const auto& c : cases) {
    LineEditor line;
    for (const auto& key : c.keys) EXPECT_TRUE(line.apply(key));
    EXPECT_EQ(line.before_cursor(), c.before);
    EXPECT_EQ(line.after_cursor(), c.after);
    EXPECT_EQ(line.text(), std::string(c.before) + c.after);
  }
}

// A paste after Home inserts at the front each time; the line stops growing at its bound, which
// keeps that linear in the paste.
TEST(LineEditor, StopsGrowingAtItsBoundWhereverTheCursorIs) {
  LineEditor line;
  EXPECT_TRUE(line.apply(Key{KeyKind::Char, "b"}));
  EXPECT_TRUE(line.apply(Key{KeyKind::Home, {}}));
  for (std::size_t i = 0; i < 100'000; ++i) EXPECT_TRUE(line.apply(Key{KeyKind::Char, "a"}));
  EXPECT_EQ(line.text(), std::string(kMaxLineChars - 1, 'a') + "b");
  EXPECT_EQ(line.after_cursor(), "b");
  // A character of several bytes counts once; one that no longer fits is dropped whole.
  EXPECT_TRUE(line.apply(Key{KeyKind::Backspace, {}}));
  EXPECT_TRUE(line.apply(Key{KeyKind::Char, "\xE6\x97\xA5"}));
  EXPECT_TRUE(line.apply(Key{KeyKind::Char, "\xE6\x97\xA5"}));
  EXPECT_EQ(line.text(), std::string(kMaxLineChars - 2, 'a') + "\xE6\x97\xA5" + "b");
}

TEST(LineEditor, IgnoresKeysThatDoNotEdit) {
  LineEditor line;
  for (const auto kind : {KeyKind::Enter, KeyKind::Up, KeyKind::Down, KeyKind::Tab,
                          KeyKind::ShiftTab, KeyKind::Escape, KeyKind::Interrupt, KeyKind::Other}) {
    EXPECT_FALSE(line.apply(Key{kind, {}}));
  }
  EXPECT_TRUE(line.empty());
}

}  // namespace
}  // namespace velmora::term

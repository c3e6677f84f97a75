#include "platform/keys.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

Key key(KeyKind kind) {
  return Key{kind, {}};
}
Key chr(const char* text) {
  return Key{KeyKind::Char, text};
}

TEST(DecodeKeyBytes, CompleteSequences) {
  struct Case {
    std::string bytes;
    Key key;
    std::size_t length;
  };
  const Case cases[] = {
      {"a", chr("a"), 1},
      {"ab", chr("a"), 1},
      {"\xC3\xA9x", chr("\xC3\xA9"), 2},
      {"\xF0\x9F\x98\x80", chr("\xF0\x9F\x98\x80"), 4},
      {"\r", key(KeyKind::Enter), 1},
      {"\n", key(KeyKind::Enter), 1},
      {"\x7f", key(KeyKind::Backspace), 1},
      {"\x08", key(KeyKind::Backspace), 1},
      {"\t", key(KeyKind::Tab), 1},
      {"\x03", key(KeyKind::Interrupt), 1},
      {"\x01", key(KeyKind::Other), 1},
      {"\x1b[A", key(KeyKind::Up), 3},
      {"\x1b[B", key(KeyKind::Down), 3},
      {"\x1b[C", key(KeyKind::Right), 3},
      {"\x1b[D", key(KeyKind::Left), 3},
      {"\x1bOA", key(KeyKind::Up), 3},
      {"\x1bOD", key(KeyKind::Left), 3},
      {"\x1bOH", key(KeyKind::Home), 3},
      {"\x1b[H", key(KeyKind::Home), 3},
      {"\x1b[F", key(KeyKind::End), 3},
      {"\x1b[1~", key(KeyKind::Home), 4},
      {"\x1b[7~", key(KeyKind::Home), 4},
      {"\x1b[4~", key(KeyKind::End), 4},
      {"\x1b[3~x", key(KeyKind::Delete), 4},
      {"\x1b[Z", key(KeyKind::ShiftTab), 3},
      {"\x1b[1;5C", key(KeyKind::Right), 6},  // Ctrl-Right reads as Right
      {"\x1b[15~", key(KeyKind::Other), 5},   // F5
      {"\x1bq", key(KeyKind::Escape), 1},     // Alt-q: Escape, then q on its own
      {"\xFF", key(KeyKind::Other), 1},
      {"\xC3(", key(KeyKind::Other), 1},
  };
  for (const auto& c : cases) {
    const DecodedKey decoded = decode_key_bytes(c.bytes, false);
    EXPECT_EQ(decoded.key, c.key) << testing::PrintToString(c.bytes);
    EXPECT_EQ(decoded.length, c.length) << testing::PrintToString(c.bytes);
  }
}

TEST(DecodeKeyBytes, CutShortWaitsThenSettles) {
  struct Case {
    std::string bytes;
    Key settled;
  };
  const Case cases[] = {
      {"\x1b", key(KeyKind::Escape)},    {"\x1b[", key(KeyKind::Other)},
      {"\x1b[1", key(KeyKind::Other)},   {"\x1bO", key(KeyKind::Other)},
      {"\xE2\x82", key(KeyKind::Other)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_key_bytes(c.bytes, false).length, 0u) << testing::PrintToString(c.bytes);
    const DecodedKey settled = decode_key_bytes(c.bytes, true);
    EXPECT_EQ(settled.key, c.settled) << testing::PrintToString(c.bytes);
    EXPECT_EQ(settled.length, c.bytes.size()) << testing::PrintToString(c.bytes);
  }
}

TEST(DecodeConsoleKey, WindowsKeyEvents) {
  constexpr std::uint32_t kShift = 0x0010, kLeftCtrl = 0x0008;
  struct Case {
    std::uint16_t virtual_key;
    char32_t character;
    std::uint32_t state;
    Key key;
  };
  const Case cases[] = {
      {0x1B, 0, 0, key(KeyKind::Escape)},
      {0x1B, 0x1B, 0, key(KeyKind::Escape)},
      {0x0D, '\r', 0, key(KeyKind::Enter)},
      {0x08, 0x08, 0, key(KeyKind::Backspace)},
      {0x09, '\t', 0, key(KeyKind::Tab)},
      {0x09, '\t', kShift, key(KeyKind::ShiftTab)},
      {0x26, 0, 0, key(KeyKind::Up)},
      {0x28, 0, 0, key(KeyKind::Down)},
      {0x25, 0, 0, key(KeyKind::Left)},
      {0x27, 0, 0, key(KeyKind::Right)},
      {0x24, 0, 0, key(KeyKind::Home)},
      {0x23, 0, 0, key(KeyKind::End)},
      {0x2E, 0, 0, key(KeyKind::Delete)},
      {'C', 3, kLeftCtrl, key(KeyKind::Interrupt)},
      {'Y', 'Y', kShift, chr("Y")},
      {0, 0x00E9, 0, chr("\xC3\xA9")},
      {0, 0x1F600, 0, chr("\xF0\x9F\x98\x80")},
      {0x10, 0, kShift, key(KeyKind::Other)},  // Shift pressed alone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_console_key(c.virtual_key, c.character, c.state), c.key)
        << c.virtual_key << " " << static_cast<std::uint32_t>(c.character);
  }
}

}  // namespace
}  // namespace velmora::platform

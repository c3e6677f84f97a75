/*
 * Turns terminal input bytes and Windows console key events into `Key` values, keeping no state
 * between calls. On the byte path the first byte decides: ESC leads to the escape decoder, some
 * control bytes name a key directly, and other bytes are cut out as one UTF-8 character. The
 * result says how many bytes were used, so the caller drops that many and calls again, or gathers
 * more when the length is 0. Console events arrive whole and need no such length.
 */
#include "platform/keys.h"

#include "platform/text.h"

namespace velmora::platform {
namespace {

constexpr char kEsc = '\x1b';

DecodedKey make(KeyKind kind, std::size_t length) {
  return DecodedKey{Key{kind, {}}, length};
}

// The key named by a CSI sequence's parameters and final byte; modifiers are ignored.
KeyKind csi_key(std::string_view params, char final_byte) {
  switch (final_byte) {
    case 'A':
      return KeyKind::Up;
    case 'B':
      return KeyKind::Down;
    case 'C':
      return KeyKind::Right;
    case 'D':
      return KeyKind::Left;
    case 'H':
      return KeyKind::Home;
    case 'F':
      return KeyKind::End;
    case 'Z':
      return KeyKind::ShiftTab;
    case '~': {
      // Only the first parameter counts: "3;5" is cut to "3", Delete. Without a semicolon, find
      // gives npos and substr keeps the whole text.
      const std::string_view number = params.substr(0, params.find(';'));
      if (number == "1" || number == "7") return KeyKind::Home;
      if (number == "4" || number == "8") return KeyKind::End;
      if (number == "3") return KeyKind::Delete;
      return KeyKind::Other;
    }
    default:
      return KeyKind::Other;
  }
}

DecodedKey decode_escape(std::string_view bytes, bool final) {
  if (bytes.size() == 1) return final ? make(KeyKind::Escape, 1) : make(KeyKind::Other, 0);
  if (bytes[1] == '[') {
    // The first byte from 0x40 to 0x7E ends the sequence. For ESC [ 3 ~ the scan stops at index 3,
    // hands on "3" and '~', and 4 bytes are used. Unknown sequences are used up whole as well, so
    // their tails don't show up as typed text.
    std::size_t end = 2;
    while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
    if (end == bytes.size()) {
      return final ? make(KeyKind::Other, bytes.size()) : make(KeyKind::Other, 0);
    }
    return make(csi_key(bytes.substr(2, end - 2), bytes[end]), end + 1);
  }
  if (bytes[1] == 'O') {
    if (bytes.size() == 2) return final ? make(KeyKind::Other, 2) : make(KeyKind::Other, 0);
    // Letters are filtered before csi_key sees them; a 'Z' here would otherwise come back as
    // ShiftTab.
    const KeyKind kind = bytes[2] == 'H' || bytes[2] == 'F' || (bytes[2] >= 'A' && bytes[2] <= 'D')
                             ? csi_key({}, bytes[2])
                             : KeyKind::Other;
    return make(kind, 3);
  }
  // ESC followed by anything else: the Escape key, then that byte on its own.
  return make(KeyKind::Escape, 1);
}

// Reads the length from the lead byte's high bits: 0xE2 & 0xF0 is 0xE0, so 3. Returns 0 for a byte
// that can't start a character, such as 0x80.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

DecodedKey decode_key_bytes(std::string_view bytes, bool final) {
  const auto first = static_cast<unsigned char>(bytes[0]);
  switch (first) {
    case kEsc:
      return decode_escape(bytes, final);
    case '\r':
    case '\n':
      return make(KeyKind::Enter, 1);
    case 0x7F:
    case 0x08:
      return make(KeyKind::Backspace, 1);
    case '\t':
      return make(KeyKind::Tab, 1);
    case 0x03:
      return make(KeyKind::Interrupt, 1);
    default:
      break;
  }
  if (first < 0x20) return make(KeyKind::Other, 1);
  const std::size_t length = utf8_length(first);
  if (length == 0) return make(KeyKind::Other, 1);
  if (bytes.size() < length) {
    return final ? make(KeyKind::Other, bytes.size()) : make(KeyKind::Other, 0);
  }
  const std::string_view text = bytes.substr(0, length);
  // Dropping a single byte lets decoding pick up again at the next one: 0xC3 0x41 gives Other,
  // then 'A'.
  if (!is_valid_utf8(text)) return make(KeyKind::Other, 1);
  return DecodedKey{Key{KeyKind::Char, std::string(text)}, length};
}

Key decode_console_key(std::uint16_t virtual_key, char32_t character, std::uint32_t control_state) {
  // Windows' VK_ and *_PRESSED values, spelled out so that this stays portable.
  constexpr std::uint32_t kShiftPressed = 0x0010;
  constexpr std::uint32_t kCtrlPressed = 0x0004 | 0x0008;
  switch (virtual_key) {
    case 0x08:
      return Key{KeyKind::Backspace, {}};
    case 0x09:
      return Key{(control_state & kShiftPressed) ? KeyKind::ShiftTab : KeyKind::Tab, {}};
    case 0x0D:
      return Key{KeyKind::Enter, {}};
    case 0x1B:
      return Key{KeyKind::Escape, {}};
    case 0x23:
      return Key{KeyKind::End, {}};
    case 0x24:
      return Key{KeyKind::Home, {}};
    case 0x25:
      return Key{KeyKind::Left, {}};
    case 0x26:
      return Key{KeyKind::Up, {}};
    case 0x27:
      return Key{KeyKind::Right, {}};
    case 0x28:
      return Key{KeyKind::Down, {}};
    case 0x2E:
      return Key{KeyKind::Delete, {}};
    default:
      break;
  }
  // Ctrl with C counts even when the event carries no character, while a C key that yields
  // printable text despite Ctrl stays text.
  if (character == 3 ||
      (virtual_key == 'C' && (control_state & kCtrlPressed) && character < 0x20)) {
    return Key{KeyKind::Interrupt, {}};
  }
  // Surrogate halves and values above 0x10FFFF have no UTF-8 form, so they must not reach
  // append_utf8.
  if (character < 0x20 || character == 0x7F || (character >= 0xD800 && character <= 0xDFFF) ||
      character > 0x10FFFF) {
    return Key{KeyKind::Other, {}};
  }
  Key key{KeyKind::Char, {}};
  append_utf8(key.text, character);
  return key;
}

}  // namespace velmora::platform

/*
 * Decodes, checks, trims and escapes UTF-8, and parses small pieces of ASCII such as numbers. What
 * counts as well-formed is decided in one place, sequence_length(), which the other UTF-8 readers
 * call directly or through next_code_point(). Both need a position inside the text. A byte that
 * starts no well-formed sequence is consumed alone, so the loops move forward on any input and
 * pick up again at the next byte.
 */
#include "platform/text.h"

#include <cstdio>

namespace velmora::platform {
namespace {

// Length of the well-formed sequence starting at text[pos], or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view text, std::size_t pos) {
  // char may be signed, in which case 0xC3 would be negative and fail the range tests below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return 1;
  std::size_t len;
  // These bounds apply to the second byte only; some first bytes narrow them, while later bytes
  // always span 80 to BF.
  unsigned char lo = 0x80, hi = 0xBF;
  // Starts at C2 because C0 and C1 could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // After E0 a second byte below A0 would encode a value under U+0800, which fits in two bytes
    // and is therefore overlong.
    if (b0 == 0xE0) lo = 0xA0;
    // After ED a second byte of A0 or more would give a surrogate, U+D800 to U+DFFF.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    // After F0 a second byte below 90 would be an overlong form of a value under U+10000.
    if (b0 == 0xF0) lo = 0x90;
    // After F4 a second byte above 8F would pass U+10FFFF.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Reached by stray continuation bytes, C0, C1 and F5 to FF.
    return 0;
  }
  // Catches a sequence cut off by the end of the text, and has to precede the reads of the later
  // bytes.
  if (pos + len > text.size()) return 0;
  const unsigned char b1 = byte(pos + 1);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const std::size_t len = sequence_length(text, pos);
  if (len == 0) {
    ++pos;
    // A real U+FFFD in the text returns the same value but advances pos by 3, so the distance
    // tells a caller which one it met.
    return 0xFFFD;
  }
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  char32_t cp;
  switch (len) {
    case 1:
      cp = byte(0);
      break;
    case 2:
      // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
      cp = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
      break;
    case 3:
      // E2 80 A8 gives 0x2000 | 0 | 0x28 = 0x2028.
      cp = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
      break;
    default:
      cp = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
           (byte(3) & 0x3F);
  }
  pos += len;
  return cp;
}

// Writes cp without checking it: the caller must keep out surrogates and values above U+10FFFF, or
// the output is not well-formed. U+20AC, for example, becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t len = sequence_length(bytes, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t len = sequence_length(bytes, pos);
    // Replacement is per byte, so a truncated E2 82 yields two U+FFFD characters.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // A trial position: begin moves only once the character read proves to be a space.
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(text, next))) break;
    begin = next;
  }
  // Marks the end of the last non-space character seen, so inner spaces survive: "x y " ends at 3.
  // If all is space, begin is already at the end and the result is empty.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const char32_t cp = next_code_point(text, pos);
    if (!is_unicode_space(cp)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(text, pos);
    switch (cp) {
      case '"':
        out += "\\\"";
        // Continues the for loop, skipping the general handling below the switch.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      default:
        break;
    }
    const bool ill_formed = cp == 0xFFFD && pos - start == 1;
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
                         cp == 0xFEFF || (cp >= 0x202A && cp <= 0x202E) ||
                         (cp >= 0x2066 && cp <= 0x2069);
    if (ill_formed || control) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}",
                    ill_formed ? static_cast<unsigned>(static_cast<unsigned char>(text[start]))
                               : static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

std::string escape_for_display(std::string_view text, TextShape shape) {
  std::string out;
  out.reserve(text.size());
  char buf[16];
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // Asked before decoding so that a genuine U+FFFD is kept as text and not shown as a bad byte.
    const std::size_t len = sequence_length(text, pos);
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[pos]));
      out += buf;
      ++pos;
      continue;
    }
    const char32_t cp = next_code_point(text, pos);
    if (cp < 0x20 || cp == 0x7F) {
      // CR is not kept even in a block of lines, since a terminal would go back and overwrite the
      // line already shown.
      if (shape == TextShape::Lines && (cp == '\n' || cp == '\t')) {
        out += static_cast<char>(cp);
      } else if (cp == '\n') {
        out += "\\n";
      } else if (cp == '\t') {
        out += "\\t";
      } else if (cp == '\r') {
        out += "\\r";
      } else {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
        out += buf;
      }
    } else if ((cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
               (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029) {
      std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  // Removes a single sign; in "++1" the second '+' fails the digit test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit <= max without computing it, so nothing overflows. With max 255 and
    // value 25, digit 5 passes (250 / 10 = 25) and digit 6 fails (249 / 10 = 24). The first test
    // keeps max - digit from wrapping below zero.
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace velmora::platform

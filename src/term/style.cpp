/*
 * Decides whether a stream gets colour codes, wraps text in them, and measures or cuts text by
 * terminal columns. Measuring and cutting walk the text the same way: escape sequences are skipped
 * whole, and each code point's width comes from two range tables. The colour decision is made once
 * per stream and kept for the life of the process, while the emoji choice reads the environment on
 * each call.
 */
#include "term/style.h"

#include <array>
#include <mutex>

#include "platform/env.h"
#include "platform/terminal_type.h"
#include "platform/text.h"

namespace velmora::term {
namespace {

// Both ends are included. The tables below must stay sorted and free of overlaps, because
// in_table() searches them by halving.
struct Range {
  char32_t first, last;
};

// Characters that occupy no column: combining marks, joiners, variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489},   {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x2028, 0x202E}, {0x2060, 0x2064},   {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and emoji shown in emoji presentation.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B},
    {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945},
    {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Binary search over the half-open span [lo, hi). For U+0301 in the 17 zero-width ranges, mid goes
// 8, 4, 2, 1, 0 and the first range matches; a code point in a gap shrinks the span to nothing and
// gives false.
template <std::size_t N>
bool in_table(const Range (&table)[N], char32_t cp) {
  std::size_t lo = 0, hi = N;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (cp < table[mid].first) {
      hi = mid;
    } else if (cp > table[mid].last) {
      lo = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

int code_point_width(char32_t cp) {
  if (cp == 0) return 0;
  // Control characters, tab and DEL included, count as no columns.
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  if (in_table(kZeroWidth, cp)) return 0;
  return in_table(kWide, cp) ? 2 : 1;
}

// Length of the escape sequence at text[pos] (CSI or a two-byte escape), 0 when there is none.
std::size_t escape_length(std::string_view text, std::size_t pos) {
  if (text[pos] != '\x1b') return 0;
  // A lone ESC at the end still has length 1, so callers move forward.
  if (pos + 1 >= text.size()) return 1;
  if (text[pos + 1] != '[') return 2;
  // Parameters run up to the first byte from 0x40 to 0x7E, which ends the sequence: "\x1b[31m"
  // gives 5. Without such a byte, the rest of the text counts as part of the sequence.
  std::size_t end = pos + 2;
  while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
  return (end < text.size() ? end + 1 : end) - pos;
}

// Enabling escape handling comes last, so a stream already ruled out by the other checks is left
// untouched.
bool decide_colors(platform::Stream stream) {
  if (!platform::is_terminal(stream)) return false;
  if (const auto no_color = platform::env_text("NO_COLOR"); no_color && !no_color->empty()) {
    return false;
  }
  if (!platform::terminal_type_takes_colors()) return false;
  return platform::enable_virtual_terminal(stream);
}

}  // namespace

std::string paint(std::string_view text, Style style, bool enabled) {
  if (!enabled || (!style.color && style.attribute == Attribute::None)) return std::string(text);
  std::string out;
  // Enough for a colour and an attribute: 5 + 4 bytes before the text and 4 for the reset.
  out.reserve(text.size() + 16);
  if (style.color) {
    out += "\x1b[";
    // The enum values are offsets from 30: Red (1) gives 31, Cyan (6) gives 36.
    out += std::to_string(30 + static_cast<int>(*style.color));
    out += 'm';
  }
  if (style.attribute == Attribute::Bold) out += "\x1b[1m";
  if (style.attribute == Attribute::Dim) out += "\x1b[2m";
  out += text;
  // The reset ends every style, so painting text that already contains painted parts loses the
  // outer style after the first inner one.
  out += "\x1b[0m";
  return out;
}

bool colors_enabled(platform::Stream stream) {
  // One flag per stream makes concurrent first callers wait for a single decision; later changes
  // to NO_COLOR or TERM have no effect.
  static std::once_flag once[2];
  static bool enabled[2];
  const int index = stream == platform::Stream::Out ? 0 : 1;
  std::call_once(once[index], [&] { enabled[index] = decide_colors(stream); });
  return enabled[index];
}

std::string styled(platform::Stream stream, std::string_view text, Style style) {
  return paint(text, style, colors_enabled(stream));
}

std::size_t screen_columns(platform::Stream stream) {
  constexpr std::size_t kFallbackColumns = 80;
  return platform::terminal_columns(stream).value_or(kFallbackColumns);
}

bool emoji_supported() {
  return platform::env_text("WT_SESSION").has_value();
}

std::string_view emoji_text(Emoji emoji) {
  return emoji_supported() ? emoji.emoji : emoji.fallback;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (const std::size_t esc = escape_length(text, pos)) {
      pos += esc;
      continue;
    }
    // next_code_point() also advances pos, which is what moves the loop on.
    width += code_point_width(platform::next_code_point(text, pos));
  }
  return width;
}

std::string_view truncate_to_width(std::string_view text, std::size_t columns) {
  std::size_t width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (const std::size_t esc = escape_length(text, pos)) {
      pos += esc;
      continue;
    }
    // Decoding moves a copy, so pos still stands before a character that turns out not to fit.
    std::size_t next = pos;
    const int w = code_point_width(platform::next_code_point(text, next));
    // A wide character is never halved: with 2 columns and one already used, it is left out and
    // the result is 1 column wide. Escape sequences and zero-width marks right after the last
    // fitting character are still kept, as they add no width.
    if (width + w > columns) break;
    width += w;
    pos = next;
  }
  return text.substr(0, pos);
}

std::string fit_to_width(const std::string& line, std::size_t columns, bool colors) {
  const std::string_view kept = truncate_to_width(line, columns);
  // The kept part is a prefix, so equal sizes mean nothing was cut and the line needs no extra
  // reset.
  if (kept.size() == line.size()) return line;
  std::string out(kept);
  if (colors) out += "\x1b[0m";
  return out;
}

}  // namespace velmora::term

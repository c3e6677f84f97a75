// Host-independent text helpers shared by every layer: UTF-8 checks, trimming, quoting for
// diagnostics. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Returns `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Returns `text` without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

// Returns `text` in double quotes with \" \\ \t \r \n escaped and every other non-printable
// character written as \u{HEX}, so the result stays on one line.
std::string debug_quote(std::string_view text);

// Whether a shown text may keep its line breaks: a one-line field (a row, a label's value) shows
// them escaped like any other control; a block of lines (a report) keeps LF and TAB.
enum class TextShape { OneLine, Lines };

// Returns `text`, which came from outside (a display, a server), safe to write to a terminal or
// a log line: nothing in it is interpreted. C0 controls and DEL become \xNN (\t, \r, \n in a
// one-line field), C1 controls, bidi embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069) and line or paragraph separators become <U+XXXX>, and each byte of ill-formed
// UTF-8 becomes \xNN; everything else, backslashes included, is kept. Linear in the input.
std::string escape_for_display(std::string_view text, TextShape shape = TextShape::OneLine);

// Reads an unsigned decimal number: an optional leading '+', then digits only, value <= max.
// Returns nullopt for anything else (empty, a lone '+', blanks, signs, overflow).
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

// The value of one hex digit (either case), or -1 for any other character.
int hex_digit_value(char c);

// Decodes one code point at `pos` of well-formed UTF-8 and advances `pos`; U+FFFD and one byte
// for an ill-formed sequence.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace velmora::platform

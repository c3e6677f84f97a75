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

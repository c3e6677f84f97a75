// Terminal styling: select-graphic-rendition codes, emoji with fallback, display width.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace velmora::term {

enum class Color { Red = 1, Green = 2, Yellow = 3, Blue = 4, Cyan = 6 };
enum class Attribute { None, Bold, Dim };

struct Style {
  std::optional<Color> color;
  Attribute attribute = Attribute::None;
};

inline constexpr Style kBold{std::nullopt, Attribute::Bold};
inline constexpr Style kDim{std::nullopt, Attribute::Dim};
inline constexpr Style kRed{Color::Red, Attribute::None};
inline constexpr Style kYellow{Color::Yellow, Attribute::None};

// Returns `text` with the colour code, then the attribute code, before it and the reset code
// after it when `enabled`; a style with neither gets no codes. Otherwise returns `text` as is.
std::string paint(std::string_view text, Style style, bool enabled);

// True when styled output to `stream` should carry codes: the stream is a terminal that
// honours escape sequences, TERM is not "dumb" (and set, on POSIX) and NO_COLOR is not set to
// a non-empty value. Decided once per stream.
bool colors_enabled(platform::Stream stream);

// `paint` with the colour decision of `stream`.
std::string styled(platform::Stream stream, std::string_view text, Style style);

// An emoji with the text printed instead where emoji can't be shown.
struct Emoji {
  std::string_view emoji;
  std::string_view fallback;
};

// True when WT_SESSION is set to valid text, checked at each call.
bool emoji_supported();

// Returns the emoji when `emoji_supported()`, else the fallback.
std::string_view emoji_text(Emoji emoji);

// The width of the terminal on `stream`, or 80 when it is not a terminal or does not say.
std::size_t screen_columns(platform::Stream stream);

// The number of terminal columns `text` occupies: escape sequences and combining marks count
// zero, East Asian wide characters and emoji two, everything else one.
std::size_t display_width(std::string_view text);

// Returns the longest prefix of `text` whose display width is at most `columns`; escape
// sequences are kept whole.
std::string_view truncate_to_width(std::string_view text, std::size_t columns);
// The line cut to `columns`; a cut inside styled text gets the reset code back when `colors`.
std::string fit_to_width(const std::string& line, std::size_t columns, bool colors);

}  // namespace velmora::term

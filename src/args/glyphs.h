// The glyphs that open the questionnaire's prompts, and how a prompt text is built.
#pragma once

#include <string>
#include <string_view>

#include "term/style.h"

namespace velmora::args {

// Each glyph is printed only where emoji can be shown; otherwise nothing, so the prompt text
// starts with the blank that follows the glyph.
inline constexpr term::Emoji kMenuGlyph{"\xF0\x9F\x93\x8B", ""};  // U+1F4CB
inline constexpr term::Emoji kNameGlyph{"\xF0\x9F\x96\x8B\xEF\xB8\x8F ",
                                        ""};                      // U+1F58B FE0F, blank
inline constexpr term::Emoji kQuestionGlyph{"\xE2\x9D\x94", ""};  // U+2754
inline constexpr term::Emoji kPictureGlyph{"\xF0\x9F\x96\xBC\xEF\xB8\x8F", ""};  // U+1F5BC FE0F
inline constexpr term::Emoji kSsidGlyph{"\xF0\x9F\x9B\x9C", ""};                 // U+1F6DC
inline constexpr term::Emoji kPasswordGlyph{"\xF0\x9F\x94\x92", ""};             // U+1F512
inline constexpr term::Emoji kConfirmGlyph{"\xF0\x9F\x94\x8F", ""};              // U+1F50F
inline constexpr term::Emoji kClockGlyph{"\xE2\x8F\xB0", ""};                    // U+23F0

// The glyph (decided now), one blank, then the question.
inline std::string prompt_text(term::Emoji glyph, std::string_view question) {
  return std::string(term::emoji_text(glyph)) + " " + std::string(question);
}

// The same with the glyph's choice made by the caller.
inline std::string prompt_text(term::Emoji glyph, std::string_view question, bool emoji) {
  return std::string(emoji ? glyph.emoji : glyph.fallback) + " " + std::string(question);
}

}  // namespace velmora::args

// Invariant checks inside fuzz targets. A broken invariant aborts: libFuzzer keeps the input as
// a crash, and the corpus replay fails its test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/text.h"

#define VELMORA_FUZZ_CHECK(condition)                                                        \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

namespace velmora::fuzz {

// The fuzzer's bytes as text.
inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Text shown to the technician must be printable as it is, whatever the peer sent.
inline bool shows_cleanly(std::string_view message) {
  return platform::is_valid_utf8(message);
}

// A model of "nothing a terminal acts on", over bytes rather than code points: no C0 control but
// line feed and tab (when `lines`), no DEL, no C1 control (C2 80..C2 9F), no bidi embedding,
// override or isolate (E2 80 AA..AE, E2 81 A6..A9), no line or paragraph separator (E2 80
// A8..A9), and well-formed UTF-8.
inline bool terminal_inert(std::string_view text, bool lines) {
  if (!platform::is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const auto next = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    if (b < 0x20 && !(lines && (b == '\n' || b == '\t'))) return false;
    if (b == 0x7F) return false;
    if (b == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) return false;
    if (b == 0xE2 && next(1) == 0x80 && next(2) >= 0xA8 && next(2) <= 0xAE) return false;
    if (b == 0xE2 && next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9) return false;
  }
  return true;
}

// Whether `word` occurs in `text`, by comparing at every position: a model of the rules'
// substring tests that shares no code with them.
inline bool occurs(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    std::size_t k = 0;
    while (k < word.size() && text[at + k] == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace velmora::fuzz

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

}  // namespace velmora::fuzz

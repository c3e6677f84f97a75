// Keyboard input: terminal bytes decoded into keys the way the key reader does (waiting for
// more bytes, then giving up when none come), applied to a text entry line; and Windows console
// key events built from the same bytes.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/keys.h"
#include "platform/text.h"
#include "term/line_editor.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view pending = fuzz::as_text(data, size);
  term::LineEditor editor;
  std::size_t typed = 0;
  while (!pending.empty()) {
    platform::DecodedKey decoded = platform::decode_key_bytes(pending, false);
    if (decoded.length == 0) decoded = platform::decode_key_bytes(pending, true);
    // Once no more bytes are coming every call must consume something, and only what is there.
    VELMORA_FUZZ_CHECK(decoded.length > 0 && decoded.length <= pending.size());
    const platform::Key& key = decoded.key;
    if (key.kind == platform::KeyKind::Char) {
      VELMORA_FUZZ_CHECK(key.text == pending.substr(0, decoded.length));
      VELMORA_FUZZ_CHECK(platform::is_valid_utf8(key.text));
      std::size_t at = 0;
      platform::next_code_point(key.text, at);
      VELMORA_FUZZ_CHECK(at == key.text.size());
      typed += key.text.size();
    } else {
      VELMORA_FUZZ_CHECK(key.text.empty());
    }
    editor.apply(key);
    pending.remove_prefix(decoded.length);
  }
  const std::string line = editor.text();
  VELMORA_FUZZ_CHECK(platform::is_valid_utf8(line));
  VELMORA_FUZZ_CHECK(line.size() <= typed);
  VELMORA_FUZZ_CHECK(editor.before_cursor() + editor.after_cursor() == line);

  // Windows console events: virtual key, character, control state from each 8 bytes.
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const auto virtual_key = static_cast<std::uint16_t>(data[i] | (data[i + 1] << 8));
    const auto character = static_cast<char32_t>(data[i + 2] | (data[i + 3] << 8) |
                                                 (data[i + 4] << 16) | (data[i + 5] << 24));
    const auto control_state = static_cast<std::uint32_t>(data[i + 6] | (data[i + 7] << 8));
    const platform::Key key = platform::decode_console_key(virtual_key, character, control_state);
    if (key.kind == platform::KeyKind::Char) {
      VELMORA_FUZZ_CHECK(!key.text.empty() && platform::is_valid_utf8(key.text));
    } else {
      VELMORA_FUZZ_CHECK(key.text.empty());
    }
  }
  return 0;
}

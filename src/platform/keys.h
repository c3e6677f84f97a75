// Raw key input from the console for interactive prompts: one decoded key at a time, with the
// terminal put back into its normal mode whenever reading ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace velmora::platform {

enum class KeyKind {
  Char,  // printable text in `Key::text`
  Enter,
  Backspace,
  Delete,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  Tab,
  ShiftTab,
  Escape,
  Interrupt,  // Ctrl-C
  Other,      // anything else (function keys, unknown sequences, control characters)
};

struct Key {
  KeyKind kind = KeyKind::Other;
  std::string text;  // UTF-8 of one character, for KeyKind::Char only

  friend bool operator==(const Key&, const Key&) = default;
};

// Standard input in raw mode (no echo, no line buffering, Ctrl-C delivered as a key) for as long
// as the reader lives. The previous mode is restored by the destructor, on a failed read, and
// when the process is ended by SIGINT, SIGTERM or SIGHUP (the signal is then raised again).
class KeyReader {
 public:
  // Switches standard input to raw mode. Fails with "not a terminal" when standard input is not
  // an interactive console, or with the system's error when the mode cannot be set.
  static IoResult<std::unique_ptr<KeyReader>> open();

  virtual ~KeyReader() = default;

  // Blocks until one key is read. A failed or ended read restores the normal mode and returns
  // the error (end of input reads as "end of input").
  virtual IoResult<Key> read() = 0;

  // True when read() has a key at once, without waiting (typed ahead or pasted); lets a prompt
  // take a whole paste in before it draws.
  virtual bool key_waiting() = 0;
};

// Decoding of terminal input bytes (POSIX); pure, exposed for tests.
struct DecodedKey {
  Key key;
  std::size_t length = 0;  // bytes consumed; 0 when `bytes` is an incomplete sequence
};

// Decodes the first key in `bytes` (not empty). Returns length 0 when more bytes are needed to
// tell the key (an escape sequence or a UTF-8 character cut short); a caller that sees no more
// bytes arriving passes `final` = true and then always gets a key (a lone ESC is Escape).
DecodedKey decode_key_bytes(std::string_view bytes, bool final);

// Decoding of a Windows console key event; pure, exposed for tests. `virtual_key` and
// `control_state` carry the Windows VK_ and *_PRESSED values, `character` the typed character (0
// for none; the caller joins surrogate pairs). Returns the key for a key-down event.
Key decode_console_key(std::uint16_t virtual_key, char32_t character, std::uint32_t control_state);

}  // namespace velmora::platform

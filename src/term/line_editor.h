// The editable line of a text prompt: characters and a cursor, changed by decoded keys.
#pragma once

#include <cstddef>
#include <string>

#include "platform/keys.h"

namespace velmora::term {

// The longest line a prompt takes, in characters: far beyond any answer (a file path, a name, a
// password), and short enough that editing in the middle of a pasted line stays cheap.
inline constexpr std::size_t kMaxLineChars = 4096;

class LineEditor {
 public:
  // Applies an editing key: a character is inserted at the cursor (those that would take the line
  // past kMaxLineChars are dropped); Backspace and Delete remove the character before / at the
  // cursor; Left, Right, Home and End move the cursor. Returns false (and changes nothing) for
  // any other key.
  bool apply(const platform::Key& key);

  // The whole line as UTF-8.
  std::string text() const;
  // The part before / from the cursor, as UTF-8.
  std::string before_cursor() const;
  std::string after_cursor() const;
  bool empty() const { return chars_.empty(); }
  void clear();

 private:
  std::u32string chars_;
  std::size_t cursor_ = 0;  // index into chars_
};

}  // namespace velmora::term

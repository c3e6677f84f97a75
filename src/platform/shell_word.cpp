/*
 * Wraps text in single quotes, inside which a POSIX shell gives no character but the closing quote
 * a meaning.
 */
#include "platform/shell_word.h"

namespace velmora::platform {

std::string quote_shell_word(std::string_view text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quoted part, adds an escaped quote and opens a new part; the shell joins the
      // three into one word.
      word += "'\\''";
    } else {
      word += c;
    }
  }
  word += '\'';
  return word;
}

}  // namespace velmora::platform

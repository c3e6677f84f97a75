#include "args/typed_text.h"

#include "platform/text.h"

namespace velmora::args {

std::optional<std::string> typed_text_problem(std::string_view text) {
  if (text.empty()) return "must not be empty";
  if (!platform::is_valid_utf8(text)) return "must be valid UTF-8";
  // Whatever the display escapes when it shows a text is what no keyboard types.
  if (platform::escape_for_display(text) != text) return "must not contain control characters";
  return std::nullopt;
}

}  // namespace velmora::args

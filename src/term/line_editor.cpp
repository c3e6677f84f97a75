#include "term/line_editor.h"

#include "platform/text.h"

namespace velmora::term {
namespace {

std::string encode(std::u32string_view chars) {
  std::string out;
  for (const char32_t c : chars) platform::append_utf8(out, c);
  return out;
}

}  // namespace

bool LineEditor::apply(const platform::Key& key) {
  using platform::KeyKind;
  switch (key.kind) {
    case KeyKind::Char: {
      // Every insertion moves the characters after the cursor: without a bound, a huge paste
      // after Home would cost time quadratic in its length.
      std::u32string typed;
      for (std::size_t pos = 0;
           pos < key.text.size() && chars_.size() + typed.size() < kMaxLineChars;) {
        typed += platform::next_code_point(key.text, pos);
      }
      chars_.insert(cursor_, typed);
      cursor_ += typed.size();
      return true;
    }
    case KeyKind::Backspace:
      if (cursor_ > 0) chars_.erase(--cursor_, 1);
      return true;
    case KeyKind::Delete:
      if (cursor_ < chars_.size()) chars_.erase(cursor_, 1);
      return true;
    case KeyKind::Left:
      if (cursor_ > 0) --cursor_;
      return true;
    case KeyKind::Right:
      if (cursor_ < chars_.size()) ++cursor_;
      return true;
    case KeyKind::Home:
      cursor_ = 0;
      return true;
    case KeyKind::End:
      cursor_ = chars_.size();
      return true;
    default:
      return false;
  }
}

std::string LineEditor::text() const {
  return encode(chars_);
}

std::string LineEditor::before_cursor() const {
  return encode(std::u32string_view(chars_).substr(0, cursor_));
}

std::string LineEditor::after_cursor() const {
  return encode(std::u32string_view(chars_).substr(cursor_));
}

void LineEditor::clear() {
  chars_.clear();
  cursor_ = 0;
}

}  // namespace velmora::term

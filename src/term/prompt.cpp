#include "term/prompt.h"

#include <csignal>
#include <memory>

#include "platform/keys.h"
#include "platform/text.h"
#include "term/line_editor.h"
#include "term/progress_mode.h"
#include "term/style.h"

namespace velmora::term {
namespace {

using platform::Key;
using platform::KeyKind;
using platform::Stream;

tl::unexpected<PromptError> prompt_error(std::string message) {
  return tl::unexpected(PromptError{std::move(message)});
}

std::string csi(std::size_t count, char command) {
  return "\x1b[" + std::to_string(count) + command;
}

// The rows a finished line of `width` columns takes on a terminal `columns` wide.
std::size_t rows_of(std::size_t width, std::size_t columns) {
  return width == 0 ? 1 : (width + columns - 1) / columns;
}

// The block of rows one prompt owns, from its first row down; redrawn in place as keys arrive.
class Canvas {
 public:
  explicit Canvas(Stream stream) : stream_(stream) {}

  // Replaces the block with `lines_above` (whole lines, each ending in a line break) and one
  // line made of `before` and `after`, with the cursor between the two.
  void draw(std::string_view lines_above, std::string_view before, std::string_view after) {
    const std::size_t columns = screen_columns(stream_);
    std::string out = to_top();
    out += lines_above;
    std::size_t row = 0;
    for (std::size_t start = 0; start < lines_above.size();) {
      const std::size_t end = lines_above.find('\n', start);
      if (end == std::string_view::npos) break;
      row += rows_of(display_width(lines_above.substr(start, end - start)), columns);
      start = end + 1;
    }
    out += before;
    out += after;
    const std::size_t total = display_width(before) + display_width(after);
    // A line that ends exactly at the margin leaves the cursor waiting to wrap; settle it.
    if (total > 0 && total % columns == 0) out += "\r\n";
    const std::size_t end_row = row + total / columns;
    const std::size_t cursor = display_width(before);
    const std::size_t cursor_row = row + cursor / columns;
    if (end_row > cursor_row) out += csi(end_row - cursor_row, 'A');
    out += '\r';
    if (cursor % columns > 0) out += csi(cursor % columns, 'C');
    cursor_row_ = cursor_row;
    platform::write(stream_, out);
  }

  // Replaces the block with the one line an answered prompt leaves.
  void finish(std::string_view line) {
    std::string out = to_top();
    out += line;
    out += '\n';
    cursor_row_ = 0;
    platform::write(stream_, out);
  }

 private:
  std::string to_top() const {
    std::string out;
    if (cursor_row_ > 0) out += csi(cursor_row_, 'A');
    out += "\r\x1b[J";
    return out;
  }

  Stream stream_;
  std::size_t cursor_row_ = 0;
};

// One prompt's hold on the console: raw key input and the block it draws.
class Session {
 public:
  // Takes the console for a prompt drawn on `stream`.
  static PromptResult<Session> open(Stream stream = Stream::Err) {
    if (!platform::is_terminal(stream) || !platform::enable_virtual_terminal(stream)) {
      return prompt_error("not a terminal");
    }
    auto keys = platform::KeyReader::open();
    if (!keys) return prompt_error(keys.error().message());
    return Session(std::move(*keys), stream);
  }

  Session(Session&&) = default;
  ~Session() { leave(); }

  Canvas& canvas() { return canvas_; }

  void hide_cursor() {
    platform::set_cursor_visible(stream_, false);
    cursor_hidden_ = true;
  }

  // True when the next key is already there (typed ahead or pasted): drawing can wait for it.
  bool key_waiting() { return keys_ && keys_->key_waiting(); }

  // The next key. Ctrl-C puts the console back, moves below the prompt and raises SIGINT; if
  // the process lives on, the prompt fails with "interrupted".
  PromptResult<Key> read() {
    auto key = keys_->read();
    if (!key) {
      leave();
      return prompt_error(key.error().message());
    }
    if (key->kind != KeyKind::Interrupt) return std::move(*key);
    leave();
    platform::write(stream_, "\n");
    std::raise(SIGINT);
    return prompt_error("interrupted");
  }

  // Ends the prompt with its answered line.
  void finish(std::string_view line) {
    canvas_.finish(line);
    leave();
  }

 private:
  Session(std::unique_ptr<platform::KeyReader> keys, Stream stream)
      : keys_(std::move(keys)), canvas_(stream), stream_(stream) {}

  void leave() {
    if (cursor_hidden_) platform::set_cursor_visible(stream_, true);
    cursor_hidden_ = false;
    keys_.reset();
  }

  std::unique_ptr<platform::KeyReader> keys_;
  Canvas canvas_;
  Stream stream_;
  bool cursor_hidden_ = false;
};

bool is_char(const Key& key, char c) {
  return key.kind == KeyKind::Char && key.text.size() == 1 && key.text[0] == c;
}

std::string answered(std::string_view text, std::string_view answer) {
  std::string line(text);
  line += ": ";
  line += answer;
  return line;
}

}  // namespace

PromptResult<bool> ask_yes_no(std::string_view text, bool default_yes, Stream stream) {
  auto session = Session::open(stream);
  if (!session) return tl::unexpected(session.error());
  std::string prompt(text);
  prompt += default_yes ? " [Y/n] " : " [y/N] ";
  session->canvas().draw({}, prompt, {});
  while (true) {
    auto key = session->read();
    if (!key) return tl::unexpected(key.error());
    std::optional<bool> answer;
    if (is_char(*key, 'y') || is_char(*key, 'Y')) answer = true;
    if (is_char(*key, 'n') || is_char(*key, 'N')) answer = false;
    if (key->kind == KeyKind::Enter) answer = default_yes;
    if (!answer) continue;
    session->finish(std::string(text) + (*answer ? " yes" : " no"));
    return *answer;
  }
}

PromptResult<std::size_t> ask_menu(std::string_view text, std::span<const std::string> items) {
  if (items.empty()) return prompt_error("a menu needs at least one item");
  auto session = Session::open();
  if (!session) return tl::unexpected(session.error());
  session->hide_cursor();
  const std::size_t count = items.size();
  std::size_t highlighted = 0;
  while (true) {
    if (!session->key_waiting()) {
      std::string lines(text);
      lines += ":\n";
      for (std::size_t i = 0; i + 1 < count; ++i) {
        lines += (i == highlighted ? "> " : "  ") + items[i] + "\n";
      }
      session->canvas().draw(lines, (count - 1 == highlighted ? "> " : "  ") + items.back(), {});
    }

    auto key = session->read();
    if (!key) return tl::unexpected(key.error());
    if (key->kind == KeyKind::Up || key->kind == KeyKind::ShiftTab || is_char(*key, 'k')) {
      highlighted = (highlighted + count - 1) % count;
    } else if (key->kind == KeyKind::Down || key->kind == KeyKind::Tab || is_char(*key, 'j')) {
      highlighted = (highlighted + 1) % count;
    } else if (key->kind == KeyKind::Enter || is_char(*key, ' ')) {
      session->finish(answered(text, items[highlighted]));
      return highlighted;
    }
  }
}

PromptResult<std::string> ask_text(std::string_view text, std::optional<std::string> default_answer,
                                   Validator validate) {
  auto session = Session::open();
  if (!session) return tl::unexpected(session.error());
  std::string prompt(text);
  // A default may come from the display (its serial): shown, never interpreted.
  prompt += default_answer ? " [" + platform::escape_for_display(*default_answer) + "]: " : ": ";
  LineEditor line;
  std::string error_line;
  while (true) {
    // A paste arrives as many keys at once: the line is drawn once they are all taken in, not
    // once per key (a long paste would otherwise write the growing line over and over).
    if (!session->key_waiting()) {
      session->canvas().draw(error_line, prompt + line.before_cursor(), line.after_cursor());
    }
    auto key = session->read();
    if (!key) return tl::unexpected(key.error());
    if (key->kind != KeyKind::Enter) {
      line.apply(*key);
      continue;
    }
    std::optional<std::string> answer = line.empty() ? default_answer : line.text();
    if (!answer) continue;
    if (validate) {
      if (auto message = validate(*answer)) {
        error_line = "error: " + *message + "\n";
        line.clear();
        continue;
      }
    }
    session->finish(answered(text, platform::escape_for_display(*answer)));
    return std::move(*answer);
  }
}

PromptResult<std::string> ask_hidden(std::string_view text) {
  auto session = Session::open();
  if (!session) return tl::unexpected(session.error());
  const std::string prompt = std::string(text) + ": ";
  session->canvas().draw({}, prompt, {});
  LineEditor line;
  while (true) {
    auto key = session->read();
    if (!key) return tl::unexpected(key.error());
    if (key->kind == KeyKind::Enter) {
      if (line.empty()) continue;
      session->finish(answered(text, kHiddenAnswer));
      return line.text();
    }
    // Only typing and erasing at the end: the cursor cannot be seen, so it never moves.
    if (key->kind == KeyKind::Char || key->kind == KeyKind::Backspace) line.apply(*key);
  }
}

void show_error(std::string_view message) {
  platform::write(Stream::Err, "error: " + std::string(message) + "\n");
}

void show_answer(std::string_view text, std::string_view answer) {
  platform::write(Stream::Err, answered(text, answer) + "\n");
}

void erase_lines(platform::Stream stream, std::size_t count) {
  if (count == 0 || !cursor_movement_enabled(stream)) return;
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "\x1b[1A\x1b[2K";
  out += '\r';
  platform::write(stream, out);
}

}  // namespace velmora::term

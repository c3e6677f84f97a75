#include "devicesim/shell_words.h"

#include <cctype>

namespace devicesim {
namespace {

bool is_name_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  tl::expected<std::vector<ParsedCommand>, std::string> run() {
    while (pos_ < s_.size() && error_.empty()) step();
    if (!error_.empty()) return tl::unexpected(error_);
    end_command(Connector::End, "");
    if (!error_.empty()) return tl::unexpected(error_);
    if (!commands_.empty() && commands_.back().link != Connector::End &&
        commands_.back().link != Connector::Sequence)
      return tl::unexpected(std::string("syntax error: unexpected EOF"));
    return std::move(commands_);
  }

 private:
  void step() {
    const char c = s_[pos_];
    switch (c) {
      case ' ':
      case '\t':
        flush_word();
        ++pos_;
        return;
      case '\n':
      case ';':
        ++pos_;
        return end_command(Connector::Sequence, c == ';' ? ";" : "newline");
      case '&':
        if (peek(1) == '&') {
          pos_ += 2;
          return end_command(Connector::And, "&&");
        }
        ++pos_;
        return end_command(Connector::Sequence, "&");  // background jobs run in line here
      case '|':
        if (peek(1) == '|') {
          pos_ += 2;
          return end_command(Connector::Or, "||");
        }
        ++pos_;
        return end_command(Connector::Pipe, "|");
      case '<':
      case '>':
        return redirection();
      case '(':
      case ')':
        error_ = std::string("syntax error: '") + c + "' unexpected";
        return;
      case '#':
        if (!in_word_) {
          while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
          return;
        }
        break;
      case '\'':
        return single_quoted();
      case '"':
        return double_quoted();
      case '\\':
        if (pos_ + 1 >= s_.size()) break;  // a trailing backslash stands for itself
        if (s_[pos_ + 1] == '\n') {
          pos_ += 2;
          return;
        }
        literal(std::string(1, s_[pos_ + 1]), true);
        pos_ += 2;
        return;
      case '$':
        return dollar(false);
      case '`':
        return backquote(false);
      default:
        break;
    }
    literal(std::string(1, c), false);
    ++pos_;
  }

  char peek(std::size_t ahead) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

  void literal(const std::string& text, bool quoted) {
    in_word_ = true;
    auto& parts = word_.parts;
    if (!parts.empty() && parts.back().kind == WordPart::Kind::Literal &&
        parts.back().quoted == quoted)
      parts.back().text += text;
    else
      parts.push_back({WordPart::Kind::Literal, text, quoted});
  }

  void single_quoted() {
    const auto end = s_.find('\'', pos_ + 1);
    if (end == std::string_view::npos) {
      error_ = "no closing quote";
      return;
    }
    literal(std::string(s_.substr(pos_ + 1, end - pos_ - 1)), true);
    in_word_ = true;
    pos_ = end + 1;
  }

  void double_quoted() {
    ++pos_;
    in_word_ = true;
    literal("", true);
    while (pos_ < s_.size() && error_.empty()) {
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return;
      }
      if (c == '\\' && pos_ + 1 < s_.size()) {
        const char n = s_[pos_ + 1];
        if (n == '\n') {
          pos_ += 2;
        } else if (n == '$' || n == '`' || n == '"' || n == '\\') {
          literal(std::string(1, n), true);
          pos_ += 2;
        } else {
          literal("\\", true);
          ++pos_;
        }
        continue;
      }
      if (c == '$') {
        dollar(true);
        continue;
      }
      if (c == '`') {
        backquote(true);
        continue;
      }
      literal(std::string(1, c), true);
      ++pos_;
    }
    if (error_.empty()) error_ = "no closing quote";
  }

  // Finds the ")" that closes a "$(" opened just before `from`, skipping quoted text.
  std::size_t closing_paren(std::size_t from) const {
    int depth = 1;
    for (std::size_t i = from; i < s_.size(); ++i) {
      const char c = s_[i];
      if (c == '\\') {
        ++i;
      } else if (c == '\'') {
        const auto end = s_.find('\'', i + 1);
        if (end == std::string_view::npos) return std::string_view::npos;
        i = end;
      } else if (c == '"') {
        for (++i; i < s_.size() && s_[i] != '"'; ++i)
          if (s_[i] == '\\') ++i;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return i;
      }
    }
    return std::string_view::npos;
  }

  void dollar(bool quoted) {
    in_word_ = true;
    const char n = peek(1);
    if (n == '(') {
      if (peek(2) == '(') {
        error_ = "syntax error: arithmetic expansion is not supported here";
        return;
      }
      const auto end = closing_paren(pos_ + 2);
      if (end == std::string_view::npos) {
        error_ = "syntax error: unexpected EOF";  // mksh: "$(" without its ")"
        return;
      }
      word_.parts.push_back(
          {WordPart::Kind::Substitution, std::string(s_.substr(pos_ + 2, end - pos_ - 2)), quoted});
      pos_ = end + 1;
      return;
    }
    if (n == '{') {
      const auto end = s_.find('}', pos_ + 2);
      if (end == std::string_view::npos) {
        error_ = "syntax error: missing }";
        return;
      }
      word_.parts.push_back(
          {WordPart::Kind::Variable, std::string(s_.substr(pos_ + 2, end - pos_ - 2)), quoted});
      pos_ = end + 1;
      return;
    }
    if (is_name_start(n)) {
      std::size_t end = pos_ + 1;
      while (end < s_.size() && is_name_char(s_[end])) ++end;
      word_.parts.push_back(
          {WordPart::Kind::Variable, std::string(s_.substr(pos_ + 1, end - pos_ - 1)), quoted});
      pos_ = end;
      return;
    }
    if (n != '\0' && std::string_view("?$#!@*-0123456789").find(n) != std::string_view::npos) {
      word_.parts.push_back({WordPart::Kind::Variable, std::string(1, n), quoted});
      pos_ += 2;
      return;
    }
    literal("$", quoted);
    ++pos_;
  }

  void backquote(bool quoted) {
    in_word_ = true;
    std::string inner;
    std::size_t i = pos_ + 1;
    for (; i < s_.size() && s_[i] != '`'; ++i) {
      if (s_[i] == '\\' && i + 1 < s_.size() &&
          (s_[i + 1] == '`' || s_[i + 1] == '\\' || s_[i + 1] == '$'))
        ++i;
      inner += s_[i];
    }
    if (i >= s_.size()) {
      error_ = "no closing quote";
      return;
    }
    word_.parts.push_back({WordPart::Kind::Substitution, inner, quoted});
    pos_ = i + 1;
  }

  void redirection() {
    int fd = s_[pos_] == '>' ? 1 : 0;
    // A word of unquoted digits right before the operator names the descriptor.
    if (in_word_ && word_.parts.size() == 1 && !word_.parts[0].quoted &&
        word_.parts[0].kind == WordPart::Kind::Literal && word_.parts[0].text.size() == 1 &&
        std::isdigit(static_cast<unsigned char>(word_.parts[0].text[0]))) {
      fd = word_.parts[0].text[0] - '0';
      word_ = {};
      in_word_ = false;
    } else {
      flush_word();
    }
    if (pending_) {
      error_ = std::string("syntax error: '") + s_[pos_] + "' unexpected";
      return;
    }
    Redirection r{fd, Redirection::Kind::Write, {}};
    const char op = s_[pos_];
    if (op == '<' && peek(1) == '<') {
      error_ = "syntax error: here documents are not supported here";
      return;
    }
    if (peek(1) == '&') {
      pos_ += 2;
      r.kind = Redirection::Kind::Duplicate;
      if (peek(0) == '-') {
        r.to_fd = -1;
        ++pos_;
      } else if (std::isdigit(static_cast<unsigned char>(peek(0)))) {
        r.to_fd = s_[pos_] - '0';
        ++pos_;
      } else {
        error_ = "syntax error: bad file descriptor after '&'";
        return;
      }
      command_.redirections.push_back(r);
      return;
    }
    if (op == '>' && peek(1) == '>') {
      r.kind = Redirection::Kind::Append;
      pos_ += 2;
    } else {
      r.kind = op == '>' ? Redirection::Kind::Write : Redirection::Kind::Read;
      pos_ += op == '>' && peek(1) == '|' ? 2 : 1;
    }
    command_.redirections.push_back(r);
    pending_ = true;
  }

  void flush_word() {
    if (!in_word_) return;
    if (pending_) {
      command_.redirections.back().target = std::move(word_);
      pending_ = false;
    } else {
      command_.words.push_back(std::move(word_));
    }
    word_ = {};
    in_word_ = false;
  }

  void end_command(Connector link, const char* op) {
    flush_word();
    if (!error_.empty()) return;
    if (pending_) {
      error_ = link == Connector::End ? "syntax error: unexpected EOF"
                                      : std::string("syntax error: '") + op + "' unexpected";
      return;
    }
    if (command_.words.empty() && command_.redirections.empty()) {
      const bool after_operator =
          !commands_.empty() && commands_.back().link != Connector::Sequence;
      if (link == Connector::End) {
        if (after_operator) error_ = "syntax error: unexpected EOF";
      } else if (link != Connector::Sequence || std::string_view(op) != "newline") {
        error_ = std::string("syntax error: '") + op + "' unexpected";
      }
      return;
    }
    command_.link = link;
    commands_.push_back(std::move(command_));
    command_ = {};
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<ParsedCommand> commands_;
  ParsedCommand command_;
  Word word_;
  bool in_word_ = false;
  bool pending_ = false;  // a redirection waits for its target word
  std::string error_;
};

}  // namespace

tl::expected<std::vector<ParsedCommand>, std::string> parse_command_line(std::string_view line) {
  return Parser(line).run();
}

std::vector<std::string> expand_word(
    const Word& word, const std::function<std::string(const std::string&)>& variable,
    const std::function<std::string(const std::string&)>& substitute) {
  std::vector<std::string> fields;
  std::string current;
  bool have = false;
  for (const WordPart& part : word.parts) {
    if (part.kind == WordPart::Kind::Literal) {
      current += part.text;
      have = have || part.quoted || !part.text.empty();
      continue;
    }
    std::string value;
    if (part.kind == WordPart::Kind::Variable) {
      value = variable(part.text);
    } else {
      value = substitute(part.text);
      while (!value.empty() && value.back() == '\n') value.pop_back();
    }
    if (part.quoted) {
      current += value;
      have = true;
      continue;
    }
    for (char c : value) {
      if (c == ' ' || c == '\t' || c == '\n') {
        if (have) fields.push_back(current);
        current.clear();
        have = false;
      } else {
        current += c;
        have = true;
      }
    }
  }
  if (have) fields.push_back(current);
  return fields;
}

}  // namespace devicesim

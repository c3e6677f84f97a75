#include "record/json_cursor.h"

#include <array>
#include <charconv>
#include <limits>
#include <vector>

#include "platform/text.h"

namespace velmora::record {
namespace {

// Bytes a string holds as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// sequence_length's answer when the text ends inside the sequence.
constexpr std::size_t kCut = static_cast<std::size_t>(-1);

// The length of the well-formed UTF-8 sequence at p[i], a byte of 0x80 or above; 0 when it is
// ill-formed (RFC 3629: no overlong form, no surrogate, nothing above U+10FFFF).
std::size_t sequence_length(const unsigned char* p, std::size_t i, std::size_t n) {
  const unsigned char lead = p[i];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= n) return kCut;
    const unsigned char c = p[i + k];
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// The value of four hex digits at p[i], or -1.
long hex4(const unsigned char* p, std::size_t i) {
  long value = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const int digit = platform::hex_digit_value(static_cast<char>(p[k]));
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

std::string_view kind_name(JsonCursor::Kind kind) {
  switch (kind) {
    case JsonCursor::Kind::Object:
      return "an object";
    case JsonCursor::Kind::Array:
      return "an array";
    case JsonCursor::Kind::Text:
      return "text";
    case JsonCursor::Kind::Number:
      return "a number";
    case JsonCursor::Kind::Boolean:
      return "a boolean";
    case JsonCursor::Kind::Null:
      return "null";
    case JsonCursor::Kind::None:
      break;
  }
  return "nothing";
}

// A byte of the text as a message may show it: 'x' when printable ASCII, else 0xNN.
std::string shown_byte(unsigned char c) {
  if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[c >> 4] + kHex[c & 15];
}

// True when a number's text has neither fraction nor exponent.
bool is_whole(std::string_view raw) {
  return raw.find_first_of(".eE") == std::string_view::npos;
}

}  // namespace

JsonCursor::Kind JsonCursor::peek() {
  skip_space();
  if (pos_ >= text_.size()) return Kind::None;
  switch (text_[pos_]) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::Text;
    case 't':
    case 'f':
      return Kind::Boolean;
    case 'n':
      return Kind::Null;
    case '-':
      return Kind::Number;
    default:
      return is_digit(static_cast<unsigned char>(text_[pos_])) ? Kind::Number : Kind::None;
  }
}

bool JsonCursor::text(std::string& out) {
  if (!expect(Kind::Text, "text")) return false;
  return string_at(&out, nullptr);
}

bool JsonCursor::text_or_null(std::optional<std::string>& out) {
  if (null()) {
    out.reset();
    return true;
  }
  if (!expect(Kind::Text, "text or null")) return false;
  if (!out) out.emplace();
  return string_at(&*out, nullptr);
}

bool JsonCursor::text_view(std::string_view& out, std::string& scratch) {
  if (!expect(Kind::Text, "text")) return false;
  return string_at(&scratch, &out);
}

bool JsonCursor::boolean(bool& out) {
  if (!expect(Kind::Boolean, "a boolean")) return false;
  out = text_[pos_] == 't';
  return literal(out ? "true" : "false");
}

bool JsonCursor::count(std::uint64_t& out, std::uint64_t max) {
  std::string_view raw;
  if (!number(raw)) return false;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (!is_whole(raw) || error != std::errc() || end != raw.data() + raw.size() || value > max) {
    return refuse("is not a whole number from 0 to " + std::to_string(max));
  }
  out = value;
  return true;
}

bool JsonCursor::integer(std::int64_t& out, std::int64_t min, std::int64_t max) {
  std::string_view raw;
  if (!number(raw)) return false;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (!is_whole(raw) || error != std::errc() || end != raw.data() + raw.size() || value < min ||
      value > max) {
    return refuse("is not a whole number from " + std::to_string(min) + " to " +
                  std::to_string(max));
  }
  out = value;
  return true;
}

bool JsonCursor::null() {
  if (peek() != Kind::Null) return false;
  return literal("null");
}

bool JsonCursor::number(std::string_view& raw) {
  if (!expect(Kind::Number, "a number")) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  std::size_t i = pos_;
  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  if (p[i] == '-') ++i;
  if (i >= n) return fail(Fault::EndsEarly, n);
  if (p[i] == '0') {
    ++i;
  } else if (is_digit(p[i])) {
    while (i < n && is_digit(p[i])) ++i;
  } else {
    return fail(Fault::Malformed, i);
  }
  if (i < n && p[i] == '.') {
    if (++i >= n) return fail(Fault::EndsEarly, n);
    if (!is_digit(p[i])) return fail(Fault::Malformed, i);
    while (i < n && is_digit(p[i])) ++i;
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    if (++i < n && (p[i] == '+' || p[i] == '-')) ++i;
    if (i >= n) return fail(Fault::EndsEarly, n);
    if (!is_digit(p[i])) return fail(Fault::Malformed, i);
    while (i < n && is_digit(p[i])) ++i;
  }
  raw = text_.substr(pos_, i - pos_);
  pos_ = i;
  return true;
}

bool JsonCursor::skip() {
  switch (peek()) {
    case Kind::Object:
      return object([this](std::string_view) { return skip(); });
    case Kind::Array:
      return array([this](std::size_t) { return skip(); });
    case Kind::Text:
      return string_at(nullptr, nullptr);
    case Kind::Number: {
      std::string_view raw;
      return number(raw);
    }
    case Kind::Boolean:
      return literal(text_[pos_] == 't' ? "true" : "false");
    case Kind::Null:
      return literal("null");
    case Kind::None:
      break;
  }
  return no_value();
}

std::optional<std::size_t> JsonCursor::first_whole_value(std::string_view text,
                                                         std::span<const std::size_t> starts) {
  std::size_t content_end = text.size();  // after the last byte that is not white space
  while (content_end > 0) {
    const char c = text[content_end - 1];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
    --content_end;
  }
  // One reading serves every start it meets where a value begins: from there on, that start's
  // own reading would see the same bytes in the same places, only nested less deep. So the
  // brackets open are kept once, and each start still read notes how many were open before
  // its value. A fault ends the readings of all of them; the next start not yet met is then read
  // afresh.
  struct Reading {
    std::size_t index;  // into `starts`
    std::size_t base;   // brackets open before its value
  };
  enum class Want { Value, FirstMember, Member, FirstElement, After };
  JsonCursor in(text);
  std::string open;  // the brackets open, outermost first
  std::vector<Reading> readings;
  std::size_t first = 0;  // readings before it went deeper than kMaxDepth
  std::size_t next = 0;   // the first start not met yet
  std::string scratch;
  Want want = Want::Value;
  while (true) {
    if (first == readings.size()) {
      if (next == starts.size()) return std::nullopt;
      readings.assign(1, Reading{next, 0});
      first = 0;
      open.clear();
      in.pos_ = starts[next++];
      in.fault_ = Fault::None;
      want = Want::Value;
    }
    in.skip_space();
    const std::size_t at = in.pos_;
    const bool more = at < text.size();
    bool read = true;
    bool completed = false;  // a value ended
    switch (want) {
      case Want::FirstMember:
      case Want::FirstElement:
        if (more && text[at] == (want == Want::FirstMember ? '}' : ']')) {
          open.pop_back();
          ++in.pos_;
          completed = true;
          break;
        }
        if (want == Want::FirstElement) {
          want = Want::Value;
          continue;
        }
        [[fallthrough]];
      case Want::Member: {
        std::string_view name;
        read = in.key(name, scratch);
        want = Want::Value;
        break;
      }
      case Want::Value:
        if (next < starts.size() && starts[next] == at) readings.push_back({next++, open.size()});
        if (more && (text[at] == '{' || text[at] == '[')) {
          // The outermost readings reach kMaxDepth first.
          while (first < readings.size() && open.size() - readings[first].base >= kMaxDepth) {
            ++first;
          }
          if (first == readings.size()) continue;
          open.push_back(text[at]);
          ++in.pos_;
          want = text[at] == '{' ? Want::FirstMember : Want::FirstElement;
          continue;
        }
        read = in.skip();
        completed = true;
        break;
      case Want::After:
        if (more && text[at] == ',') {
          ++in.pos_;
          want = open.back() == '{' ? Want::Member : Want::Value;
          continue;
        }
        read = more && text[at] == (open.back() == '{' ? '}' : ']');
        if (read) {
          open.pop_back();
          ++in.pos_;
          completed = true;
        }
        break;
    }
    if (!read) {
      first = readings.size();
      continue;
    }
    if (!completed) continue;
    // The values of the readings that began at this depth are whole: theirs is the text
    // when only white space follows.
    std::optional<std::size_t> whole;
    while (first < readings.size() && readings.back().base == open.size()) {
      whole = readings.back().index;
      readings.pop_back();
    }
    if (whole && in.pos_ >= content_end) return whole;
    want = Want::After;
  }
}

bool JsonCursor::at_end() {
  skip_space();
  if (pos_ == text_.size()) return true;
  return fail(Fault::Malformed, pos_);
}

bool JsonCursor::refuse(std::string why) {
  if (fault_ != Fault::None) return false;
  fault_ = Fault::Mismatch;
  fault_offset_ = value_start_;
  mismatch_path_.clear();
  mismatch_why_ = std::move(why);
  return false;
}

std::string JsonCursor::fault_text() const {
  switch (fault_) {
    case Fault::None:
      return "no fault";
    case Fault::EndsEarly:
      return "it ends inside a value, after " + std::to_string(text_.size()) + " bytes";
    case Fault::Malformed:
      return "unexpected " + shown_byte(static_cast<unsigned char>(text_[fault_offset_])) +
             " at column " + std::to_string(fault_offset_ + 1);
    case Fault::TooDeep:
      return "nested deeper than " + std::to_string(kMaxDepth) + " levels at column " +
             std::to_string(fault_offset_ + 1);
    case Fault::Mismatch:
      if (mismatch_path_.empty()) return "the value " + mismatch_why_;
      return platform::debug_quote(mismatch_path_) + " " + mismatch_why_;
  }
  return {};
}

bool JsonCursor::open(Kind kind) {
  if (!expect(kind, kind_name(kind))) return false;
  if (depth_ == kMaxDepth) return fail(Fault::TooDeep, pos_);
  ++depth_;
  ++pos_;
  return true;
}

bool JsonCursor::more(char close) {
  if (fault_ != Fault::None) return false;
  skip_space();
  if (pos_ >= text_.size()) return fail(Fault::EndsEarly, text_.size());
  if (text_[pos_] == ',') {
    ++pos_;
    return true;
  }
  if (text_[pos_] == close) {
    ++pos_;
    --depth_;
    return false;
  }
  return fail(Fault::Malformed, pos_);
}

bool JsonCursor::key(std::string_view& out, std::string& scratch) {
  skip_space();
  if (pos_ >= text_.size()) return fail(Fault::EndsEarly, text_.size());
  if (text_[pos_] != '"') return fail(Fault::Malformed, pos_);
  if (!string_at(&scratch, &out)) return false;
  skip_space();
  if (pos_ >= text_.size()) return fail(Fault::EndsEarly, text_.size());
  if (text_[pos_] != ':') return fail(Fault::Malformed, pos_);
  ++pos_;
  return true;
}

bool JsonCursor::string_at(std::string* decoded, std::string_view* view) {
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  std::size_t i = pos_ + 1;
  std::size_t run = i;  // the first byte not yet copied to `decoded`
  bool decoding = view == nullptr && decoded != nullptr;
  if (decoding) decoded->clear();
  while (true) {
    while (i < n && kPlain[p[i]]) ++i;
    if (i >= n) return fail(Fault::EndsEarly, n);
    const unsigned char c = p[i];
    if (c == '"') {
      if (decoding) {
        decoded->append(text_.data() + run, i - run);
        if (view != nullptr) *view = *decoded;
      } else if (view != nullptr) {
        *view = text_.substr(run, i - run);
      }
      pos_ = i + 1;
      return true;
    }
    if (c < 0x20) return fail(Fault::Malformed, i);
    if (c >= 0x80) {
      const std::size_t length = sequence_length(p, i, n);
      if (length == kCut) return fail(Fault::EndsEarly, n);
      if (length == 0) return fail(Fault::Malformed, i);
      i += length;
      continue;
    }
    // A backslash: from here on the text is decoded, when anyone wants it.
    if (!decoding && decoded != nullptr) {
      decoding = true;
      decoded->clear();
    }
    if (decoding) decoded->append(text_.data() + run, i - run);
    if (i + 1 >= n) return fail(Fault::EndsEarly, n);
    char plain = 0;
    switch (p[i + 1]) {
      case '"':
      case '\\':
      case '/':
        plain = static_cast<char>(p[i + 1]);
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return fail(Fault::Malformed, i + 1);
    }
    if (plain != 0) {
      if (decoding) decoded->push_back(plain);
      i += 2;
      run = i;
      continue;
    }
    // \uXXXX, a surrogate pair as two of them.
    if (i + 6 > n) return fail(Fault::EndsEarly, n);
    long unit = hex4(p, i + 2);
    if (unit < 0) return fail(Fault::Malformed, i);
    i += 6;
    char32_t code_point = static_cast<char32_t>(unit);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(Fault::Malformed, i - 6);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 6 > n) {
        // Cut inside the second half, or a lone first half at the very end.
        const std::string_view rest = text_.substr(i);
        if (std::string_view("\\u").starts_with(rest.substr(0, 2))) {
          return fail(Fault::EndsEarly, n);
        }
        return fail(Fault::Malformed, i);
      }
      const long low = p[i] == '\\' && p[i + 1] == 'u' ? hex4(p, i + 2) : -1;
      if (low < 0xDC00 || low > 0xDFFF) return fail(Fault::Malformed, i);
      i += 6;
      code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                   (static_cast<char32_t>(low) - 0xDC00);
    }
    if (decoding) platform::append_utf8(*decoded, code_point);
    run = i;
  }
}

bool JsonCursor::literal(std::string_view word) {
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (pos_ + k >= text_.size()) return fail(Fault::EndsEarly, text_.size());
    if (text_[pos_ + k] != word[k]) return fail(Fault::Malformed, pos_ + k);
  }
  pos_ += word.size();
  return true;
}

bool JsonCursor::expect(Kind kind, std::string_view wanted) {
  if (fault_ != Fault::None) return false;
  const Kind found = peek();
  const std::size_t start = pos_;
  value_start_ = start;
  if (found == kind) return true;
  if (found == Kind::None) return no_value();
  // Another kind of value: a Mismatch when it is well-formed, else what is wrong with it.
  if (!skip()) return false;
  value_start_ = start;
  return refuse(std::string("is ") + std::string(kind_name(found)) + ", not " +
                std::string(wanted));
}

bool JsonCursor::no_value() {
  if (pos_ >= text_.size()) return fail(Fault::EndsEarly, text_.size());
  return fail(Fault::Malformed, pos_);
}

bool JsonCursor::fail(Fault fault, std::size_t offset) {
  if (fault_ == Fault::None) {
    fault_ = fault;
    fault_offset_ = offset;
  }
  return false;
}

void JsonCursor::name_in_path(std::string_view key) {
  if (fault_ != Fault::Mismatch) return;
  std::string named(key);
  if (!mismatch_path_.empty() && mismatch_path_.front() != '[') named += '.';
  mismatch_path_.insert(0, named);
}

void JsonCursor::index_in_path(std::size_t index) {
  if (fault_ != Fault::Mismatch) return;
  std::string named = "[" + std::to_string(index) + "]";
  if (!mismatch_path_.empty() && mismatch_path_.front() != '[') named += '.';
  mismatch_path_.insert(0, named);
}

}  // namespace velmora::record

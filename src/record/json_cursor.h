// A strict JSON reader (RFC 8259) over one text in memory, pulled value by value: the caller
// reads the values it knows in the shape it expects and skips the rest. Nothing is built that the
// caller does not ask for, so reading a record costs little more than looking at its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::record {

class JsonCursor {
 public:
  // What a value is, by its first byte.
  enum class Kind { Object, Array, Text, Number, Boolean, Null, None };
  // Why reading stopped.
  enum class Fault {
    None,
    EndsEarly,  // the text ends inside a value: it was cut short
    Malformed,  // a byte that JSON does not allow there
    TooDeep,    // arrays and objects nested deeper than kMaxDepth
    Mismatch,   // well-formed JSON, but a value is not what the caller asked for
  };
  static constexpr int kMaxDepth = 64;

  // A cursor before the first value of `text`, which must outlive it.
  explicit JsonCursor(std::string_view text) : text_(text) {}

  // The kind of the next value, after white space; None at the end of the text or before a byte
  // that starts no value. Reads nothing.
  Kind peek();

  // Reads an object, calling `member(key)` for each member with the cursor before its value;
  // `member` must read that value (any read below, skip() for one it does not know) and return
  // whether it could. False on a fault; a Mismatch inside names the member's key in its path.
  template <class Member>
  bool object(Member&& member);
  // Reads an array, calling `element(index)` for each element with the cursor before it, as
  // object() does.
  template <class Element>
  bool array(Element&& element);

  // Reads a string into `out` (its previous content replaced).
  bool text(std::string& out);
  // Reads a string, or null as nullopt.
  bool text_or_null(std::optional<std::string>& out);
  // Reads a string as a view of the text when it holds no escape, else decoded into `scratch`;
  // the view is valid while both are.
  bool text_view(std::string_view& out, std::string& scratch);
  // Reads true or false.
  bool boolean(bool& out);
  // Reads a whole number from 0 to `max`, written without fraction or exponent.
  bool count(std::uint64_t& out, std::uint64_t max);
  // Reads a whole number from `min` to `max`, written without fraction or exponent.
  bool integer(std::int64_t& out, std::int64_t min, std::int64_t max);
  // Reads null and returns true when the next value is null; else reads nothing, returns false.
  bool null();
  // Reads a number's text (checked, not converted).
  bool number(std::string_view& raw);
  // Reads any value, checking it.
  bool skip();
  // True when only white space is left; else a Malformed fault.
  bool at_end();

  // Makes the value just read a Mismatch saying `why` ("is not a known run"); returns false.
  bool refuse(std::string why);

  // The index of the first of `starts` (ascending offsets into `text`) from which the text is
  // one JSON value, nested no deeper than kMaxDepth, then white space only; nullopt when there
  // is none. Every start but the first must be at an object's "{" followed by a quote and a
  // letter (as a record line begins): such bytes are JSON only as an object opening inside a
  // value, so at most one start qualifies, and the texts from all starts are read together in
  // one pass, linear in the text's length, not one after another.
  static std::optional<std::size_t> first_whole_value(std::string_view text,
                                                      std::span<const std::size_t> starts);

  Fault fault() const { return fault_; }
  // Where the fault is: the offset of the offending byte (the text's size for EndsEarly).
  std::size_t fault_offset() const { return fault_offset_; }
  // One line saying what is wrong, for a person: a Mismatch as "\"a.b[2].c\" is text, not a
  // number", others as what was found where. Safe to show: no byte of the text appears raw.
  std::string fault_text() const;

 private:
  // Reads the opening bracket of an object or array.
  bool open(Kind kind);
  // After a member or element: true when another follows (a comma was read), false when the
  // container ends (its bracket was read) or on a fault.
  bool more(char close);
  bool key(std::string_view& out, std::string& scratch);
  // Reads the string whose opening quote is at the cursor: as a view of the text into `*view`
  // when it holds no escape, else (and always when `view` is null) decoded into `*decoded`;
  // only checked when both are null.
  bool string_at(std::string* decoded, std::string_view* view);
  bool literal(std::string_view word);
  // True when the next value is of `kind`; else a Mismatch ("is a number, not `wanted`"), or the
  // fault of a text that has no value there.
  bool expect(Kind kind, std::string_view wanted);
  bool no_value();
  bool fail(Fault fault, std::size_t offset);
  void name_in_path(std::string_view key);
  void index_in_path(std::size_t index);
  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  Fault fault_ = Fault::None;
  std::size_t fault_offset_ = 0;
  std::size_t value_start_ = 0;  // where the value last expected starts
  std::string mismatch_path_;
  std::string mismatch_why_;
};

template <class Member>
bool JsonCursor::object(Member&& member) {
  if (!open(Kind::Object)) return false;
  skip_space();
  if (pos_ < text_.size() && text_[pos_] == '}') {
    ++pos_;
    --depth_;
    return true;
  }
  std::string scratch;  // a key with escapes, decoded
  do {
    std::string_view name;
    if (!key(name, scratch)) return false;
    if (!member(name)) {
      if (fault_ == Fault::None) refuse("holds what was not expected");
      name_in_path(name);
      return false;
    }
  } while (more('}'));
  return fault_ == Fault::None;
}

template <class Element>
bool JsonCursor::array(Element&& element) {
  if (!open(Kind::Array)) return false;
  skip_space();
  if (pos_ < text_.size() && text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return true;
  }
  std::size_t index = 0;
  do {
    if (!element(index)) {
      if (fault_ == Fault::None) refuse("holds what was not expected");
      index_in_path(index);
      return false;
    }
    ++index;
  } while (more(']'));
  return fault_ == Fault::None;
}

}  // namespace velmora::record

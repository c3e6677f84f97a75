// The cursor against nlohmann-json's parser, which judges the same texts by the same RFC: both
// accept the same texts and read the same values.
#include "record/json_cursor.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::record {
namespace {

using Kind = JsonCursor::Kind;
using Fault = JsonCursor::Fault;

// A number as nlohmann-json reads it: a whole number as an integer when it fits, else a double.
nlohmann::json number_value(std::string_view raw) {
  if (raw.find_first_of(".eE") == std::string_view::npos) {
    if (raw.starts_with('-')) {
      std::int64_t value = 0;
      if (std::from_chars(raw.data(), raw.data() + raw.size(), value).ec == std::errc()) {
        return value;
      }
    } else {
      std::uint64_t value = 0;
      if (std::from_chars(raw.data(), raw.data() + raw.size(), value).ec == std::errc()) {
        return value;
      }
    }
  }
  return std::strtod(std::string(raw).c_str(), nullptr);
}

// Everything the cursor reads, as a document; false on a fault.
bool to_json(JsonCursor& in, nlohmann::json& out) {
  switch (in.peek()) {
    case Kind::Object:
      out = nlohmann::json::object();
      return in.object([&](std::string_view key) { return to_json(in, out[std::string(key)]); });
    case Kind::Array:
      out = nlohmann::json::array();
      return in.array([&](std::size_t) {
        out.push_back(nullptr);
        return to_json(in, out.back());
      });
    case Kind::Text: {
      std::string text;
      if (!in.text(text)) return false;
      out = text;
      return true;
    }
    case Kind::Number: {
      std::string_view raw;
      if (!in.number(raw)) return false;
      out = number_value(raw);
      return true;
    }
    case Kind::Boolean: {
      bool value = false;
      if (!in.boolean(value)) return false;
      out = value;
      return true;
    }
    case Kind::Null:
      out = nullptr;
      return in.null();
    case Kind::None:
      break;
  }
  return in.skip();
}

// The cursor's reading of the whole text, nullopt on a fault (then in `fault`).
std::optional<nlohmann::json> read_all(std::string_view text, Fault* fault = nullptr) {
  JsonCursor in(text);
  nlohmann::json value;
  const bool read = to_json(in, value) && in.at_end();
  if (fault != nullptr) *fault = in.fault();
  if (!read) return std::nullopt;
  return value;
}

TEST(JsonCursor, ReadsWhatNlohmannReads) {
  const char* texts[] = {
      "{}",
      "[]",
      "0",
      "-0",
      "1.5e-3",
      "-12E+2",
      "0.0",
      "1E5",
      R"("")",
      "null",
      "true",
      "false",
      R"("\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t")",
      "\"\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xAE\"",
      R"("\u0000 and \u001b[2J")",
      R"({"a":[1,{"b":null}],"c":true,"d":false,"e":"f"})",
      " \t\r\n{ \"a\" : 1 , \"b\" : [ ] } \r\n",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      R"({"a":1,"a":2})",
      R"({"t\u0069me":"escaped key"})",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
      "\"\xF4\x8F\xBF\xBF\xEF\xBF\xBF\xED\x9F\xBF\xEE\x80\x80\xE0\xA0\x80\xF0\x90\x80\x80\""};
  for (const char* text : texts) {
    const auto ours = read_all(text);
    ASSERT_TRUE(ours) << text;
    EXPECT_EQ(*ours, nlohmann::json::parse(text)) << text;
  }
}

TEST(JsonCursor, RefusesWhatNlohmannRefusesAndSaysWhetherTheTextWasCutShort) {
  const struct {
    std::string text;
    Fault fault;
  } cases[] = {
      // Cut short: what a write cut off leaves.
      {"", Fault::EndsEarly},
      {"{", Fault::EndsEarly},
      {"[1,", Fault::EndsEarly},
      {R"({"a")", Fault::EndsEarly},
      {R"({"a":)", Fault::EndsEarly},
      {R"({"a":1)", Fault::EndsEarly},
      {R"("abc)", Fault::EndsEarly},
      {"tru", Fault::EndsEarly},
      {"-", Fault::EndsEarly},
      {"1.", Fault::EndsEarly},
      {"1e+", Fault::EndsEarly},
      {R"("\u12)", Fault::EndsEarly},
      {R"("\ud83d\ude)", Fault::EndsEarly},
      {R"("\ud83d)", Fault::EndsEarly},
      {"\"\\", Fault::EndsEarly},
      {"\"\xE2\x82", Fault::EndsEarly},
      // Not JSON.
      {"{,}", Fault::Malformed},
      {"[1,]", Fault::Malformed},
      {R"({"a":1,})", Fault::Malformed},
      {"01", Fault::Malformed},
      {"1.e5", Fault::Malformed},
      {".5", Fault::Malformed},
      {"+1", Fault::Malformed},
      {"- 1", Fault::Malformed},
      {"\"a\x01\"", Fault::Malformed},
      {"\"tab\there\"", Fault::Malformed},
      {R"("\x41")", Fault::Malformed},
      {R"("\u00G0")", Fault::Malformed},
      {R"("\ud800")", Fault::Malformed},
      {R"("\udc00")", Fault::Malformed},
      {R"("\ud800\u0041")", Fault::Malformed},
      {"\"\xC0\xAF\"", Fault::Malformed},
      {"\"\xC1\xBF\"", Fault::Malformed},
      {"\"\xE0\x9F\xBF\"", Fault::Malformed},
      {"\"\xED\xA0\x80\"", Fault::Malformed},
      {"\"\xF4\x90\x80\x80\"", Fault::Malformed},
      {"\"\xF5\x80\x80\x80\"", Fault::Malformed},
      {"\"\xFF\"", Fault::Malformed},
      {"\"\x80\"", Fault::Malformed},
      {"\"\xC3(\"", Fault::Malformed},
      {"nulL", Fault::Malformed},
      {"[1 2]", Fault::Malformed},
      {R"({"a" 1})", Fault::Malformed},
      {"{1:2}", Fault::Malformed},
      {"'a'", Fault::Malformed},
      {"1 2", Fault::Malformed},
      {"[]]", Fault::Malformed},
      {"{}x", Fault::Malformed},
      {"NaN", Fault::Malformed},
      {"Infinity", Fault::Malformed},
      {R"("a""b")", Fault::Malformed},
      {std::string("{\"a\":1}\0", 8), Fault::Malformed},
      {std::string(JsonCursor::kMaxDepth + 1, '[') + std::string(JsonCursor::kMaxDepth + 1, ']'),
       Fault::TooDeep},
  };
  for (const auto& c : cases) {
    Fault fault = Fault::None;
    EXPECT_FALSE(read_all(c.text, &fault)) << c.text;
    EXPECT_EQ(fault, c.fault) << c.text;
    // nlohmann-json takes a NUL byte for the end of its input, and so what follows for nothing.
    if (c.fault != Fault::TooDeep && c.text.find('\0') == std::string::npos) {
      EXPECT_FALSE(nlohmann::json::accept(c.text)) << c.text;
    }
  }
  // As deep as allowed.
  EXPECT_TRUE(
      read_all(std::string(JsonCursor::kMaxDepth, '[') + std::string(JsonCursor::kMaxDepth, ']')));
}

TEST(JsonCursor, EveryCutOfADocumentIsSeenAsCutShort) {
  const std::string text =
      R"({"time":"2026-12-16T09:12:25Z","n":-12.5e+3,"ok":true,"no":false,"none":null,)"
      R"("list":[1,{"x":"\u00e9\ud83d\ude00\n"}],"s":"caf)"
      "\xC3\xA9 \xF0\x9F\x98\x80\"}";
  ASSERT_TRUE(read_all(text));
  for (std::size_t size = 0; size < text.size(); ++size) {
    const std::string cut = text.substr(0, size);
    Fault fault = Fault::None;
    EXPECT_FALSE(read_all(cut, &fault)) << cut;
    EXPECT_EQ(fault, Fault::EndsEarly) << cut;
  }
}

TEST(JsonCursor, AMismatchNamesItsPathAndNoRawByteOfTheText) {
  JsonCursor in(R"({"outer":{"list":[true,{"deep":"x\u001b[2J"}]}})");
  std::string text;
  bool flag = false;
  const bool read = in.object([&](std::string_view) {
    return in.object([&](std::string_view) {
      return in.array([&](std::size_t index) {
        if (index == 0) return in.boolean(flag);
        return in.object([&](std::string_view) {
          std::uint64_t number = 0;
          return in.count(number, 10);
        });
      });
    });
  });
  EXPECT_FALSE(read);
  EXPECT_EQ(in.fault(), Fault::Mismatch);
  EXPECT_EQ(in.fault_text(), R"("outer.list[1].deep" is text, not a number)");

  JsonCursor control("\"a\x1b\"");
  EXPECT_FALSE(control.skip());
  EXPECT_EQ(control.fault_text(), "unexpected byte 0x1B at column 3");
}

// The first start from which a text is one value, against reading from each start in turn.
TEST(JsonCursor, FindsTheFirstStartFromWhichTheTextIsOneValue) {
  const auto one_by_one = [](std::string_view text, const std::vector<std::size_t>& starts) {
    for (std::size_t i = 0; i < starts.size(); ++i) {
      JsonCursor in(text.substr(starts[i]));
      if (in.skip() && in.at_end()) return std::optional<std::size_t>(i);
    }
    return std::optional<std::size_t>();
  };
  const auto nest = [](int levels, std::string_view inner, std::string_view after) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += R"({"t":)";
    text += inner;
    for (int i = 0; i < levels; ++i) text += "}";
    return text + std::string(after);
  };
  struct Case {
    std::string text;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {R"({"t":1})", 0},
      {R"( {"t":1} )", 0},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"({"t":1)", std::nullopt},
      {R"({"t":{"t":1})", 1},
      {R"({"t":{"t":1} )", 1},
      {R"({"t":{"t":1}} x)", std::nullopt},
      {R"({"t":[1,{"t":2}])", std::nullopt},
      {R"({"t":[1,{"t":2})", 1},
      {R"({"t":"ab{"t":1})", 1},
      {R"(x{"t":[]})", 1},
      {R"({"t":{"t":{"t":[1,2,{"t":null})", 3},
      {R"({"t":1,{"t":2})", 1},
      {R"({"t":{"t":1,"v":{"t":2}})", 1},
      {R"({{"t":{}})", 1},
      {nest(64, "0", ""), 0},
      {nest(65, "0", ""), std::nullopt},
      {nest(130, "0", "").substr(0, nest(130, "0", "").size() - 66), 66},
      {nest(200, "[]", "").substr(0, nest(200, "[]", "").size() - 100), std::nullopt},
      {nest(200, "[]", "").substr(0, nest(200, "[]", "").size() - 140), 140},
      {nest(64, "{", ""), 1},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> starts = {0};
    for (std::size_t at = c.text.find(R"({"t)", 1); at != std::string::npos;
         at = c.text.find(R"({"t)", at + 1)) {
      starts.push_back(at);
    }
    EXPECT_EQ(JsonCursor::first_whole_value(c.text, starts), c.expected) << c.text;
    EXPECT_EQ(one_by_one(c.text, starts), c.expected) << c.text;
  }
}

TEST(JsonCursor, NumbersAreReadWithinTheirRange) {
  const struct {
    const char* text;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  } counts[] = {
      {"0", 255, 0},
      {"255", 255, 255},
      {"256", 255, std::nullopt},
      {"-1", 255, std::nullopt},
      {"-0", 255, std::nullopt},
      {"1.0", 255, std::nullopt},
      {"1e2", 255, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
  };
  for (const auto& c : counts) {
    JsonCursor in(c.text);
    std::uint64_t value = 7;
    EXPECT_EQ(in.count(value, c.max), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(value, *c.value) << c.text;
    } else {
      EXPECT_EQ(in.fault(), Fault::Mismatch) << c.text;
    }
  }
  JsonCursor negative("-130");
  std::int64_t status = 0;
  EXPECT_TRUE(negative.integer(status, -255, 255));
  EXPECT_EQ(status, -130);
  JsonCursor beyond("-256");
  EXPECT_FALSE(beyond.integer(status, -255, 255));
  EXPECT_EQ(beyond.fault_text(), "the value is not a whole number from -255 to 255");
}

TEST(JsonCursor, TextWithoutEscapesIsAViewOfTheLine) {
  const std::string line = R"(["plain","esc\naped"])";
  JsonCursor in(line);
  std::string scratch;
  std::vector<std::string_view> views;
  ASSERT_TRUE(in.array([&](std::size_t) {
    std::string_view view;
    if (!in.text_view(view, scratch)) return false;
    views.push_back(view);
    return true;
  }));
  EXPECT_EQ(views[0], "plain");
  EXPECT_EQ(views[0].data(), line.data() + 2);
  EXPECT_EQ(views[1], "esc\naped");
  EXPECT_EQ(views[1].data(), scratch.data());
}

}  // namespace
}  // namespace velmora::record

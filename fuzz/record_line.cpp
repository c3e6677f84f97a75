// Record files as a report reads them: the JSON cursor against nlohmann-json, a line read back
// as a record, and a whole file through the streaming reader.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "platform/byte_source.h"
#include "record/json_cursor.h"
#include "record/line_reader.h"
#include "record/line_writer.h"
#include "record/record_reader.h"

using namespace velmora;
using record::JsonCursor;

namespace {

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
    case JsonCursor::Kind::Object:
      out = nlohmann::json::object();
      return in.object([&](std::string_view key) { return to_json(in, out[std::string(key)]); });
    case JsonCursor::Kind::Array:
      out = nlohmann::json::array();
      return in.array([&](std::size_t) {
        out.push_back(nullptr);
        return to_json(in, out.back());
      });
    case JsonCursor::Kind::Text: {
      std::string text;
      if (!in.text(text)) return false;
      out = text;
      return true;
    }
    case JsonCursor::Kind::Number: {
      std::string_view raw;
      if (!in.number(raw)) return false;
      out = number_value(raw);
      return true;
    }
    case JsonCursor::Kind::Boolean: {
      bool value = false;
      if (!in.boolean(value)) return false;
      out = value;
      return true;
    }
    case JsonCursor::Kind::Null:
      out = nullptr;
      return in.null();
    case JsonCursor::Kind::None:
      break;
  }
  return in.skip();
}

// Whether nlohmann-json refuses the text only for a number beyond a double's range, which the
// cursor does not convert and so accepts.
bool only_number_overflow(std::string_view text) {
  try {
    const auto parsed = nlohmann::json::parse(text.begin(), text.end());
    (void)parsed;
  } catch (const nlohmann::json::out_of_range& error) {
    return error.id == 406;
  } catch (const nlohmann::json::exception&) {
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  // The cursor accepts what nlohmann-json accepts, and reads the same values.
  JsonCursor in(text);
  nlohmann::json ours;
  const bool read = to_json(in, ours) && in.at_end();
  VELMORA_FUZZ_CHECK(read == (in.fault() == JsonCursor::Fault::None));
  VELMORA_FUZZ_CHECK(fuzz::terminal_inert(in.fault_text(), false));
  if (in.fault() != JsonCursor::Fault::TooDeep) {
    const auto theirs = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (read) {
      VELMORA_FUZZ_CHECK(!theirs.is_discarded() || only_number_overflow(text));
      VELMORA_FUZZ_CHECK(theirs.is_discarded() || theirs == ours);
    } else {
      // nlohmann-json takes a NUL byte for the end of its input: what follows one is not read.
      const bool at_nul =
          in.fault() == JsonCursor::Fault::Malformed && text[in.fault_offset()] == 0;
      VELMORA_FUZZ_CHECK(theirs.is_discarded() || at_nul);
    }
  }

  // The first record start from which the input is one value, read together, is what reading
  // from each start in turn finds (that reading is slow on long inputs, so only short ones).
  if (size <= (std::size_t{64} << 10)) {
    std::vector<std::size_t> starts = {0};
    for (std::size_t at = text.find("{\"time\":\"", 1); at != std::string_view::npos;
         at = text.find("{\"time\":\"", at + 1)) {
      starts.push_back(at);
    }
    std::optional<std::size_t> one_by_one;
    for (std::size_t i = 0; i < starts.size() && !one_by_one; ++i) {
      JsonCursor from(text.substr(starts[i]));
      if (from.skip() && from.at_end()) one_by_one = i;
    }
    VELMORA_FUZZ_CHECK(JsonCursor::first_whole_value(text, starts) == one_by_one);
  }

  // A line read as a record writes back to a line that reads back and writes the same; any other
  // line says why in one line that is safe to show.
  record::InstallRecord line;
  if (const auto fault = record::parse_record_line(text, line)) {
    VELMORA_FUZZ_CHECK(fuzz::terminal_inert(fault->what, false));
  } else {
    VELMORA_FUZZ_CHECK(read);
    VELMORA_FUZZ_CHECK(ours.is_object() && ours["time"].is_string() && ours["serial"].is_string());
    VELMORA_FUZZ_CHECK(ours["serial"].get<std::string>() == line.device.serial);
    // (What the writer leaves out, such as a maintenance run's options, goes in the first write.)
    const std::string written = record::record_line(line);
    record::InstallRecord again;
    VELMORA_FUZZ_CHECK(!record::parse_record_line(written, again));
    VELMORA_FUZZ_CHECK(record::record_line(again) == written);
    // Cut before its last byte, it is torn.
    const auto cut = record::parse_record_line(text.substr(0, text.rfind('}')), again);
    VELMORA_FUZZ_CHECK(cut && cut->kind == record::LineFault::Kind::Torn);
  }

  // As a file: every line ends as a record or a problem, in order, and nothing is fatal.
  record::RecordReader reader(std::make_unique<platform::MemorySource>(text), "f", 256);
  std::uint64_t breaks = 0;
  for (const char c : text) breaks += c == '\n';
  std::uint64_t last = 0;
  std::size_t steps = 0;
  while (true) {
    const auto step = reader.next(line);
    VELMORA_FUZZ_CHECK(step.has_value());
    if (*step == record::RecordReader::Step::End) break;
    VELMORA_FUZZ_CHECK(++steps <= 2 * size + 2);
    VELMORA_FUZZ_CHECK(reader.line_number() >= last && reader.line_number() <= breaks + 1);
    last = reader.line_number();
    if (*step == record::RecordReader::Step::Problem) {
      VELMORA_FUZZ_CHECK(fuzz::terminal_inert(reader.problem().fault.what, false));
    } else {
      VELMORA_FUZZ_CHECK(reader.line_text().size() <= 256 &&
                         reader.line_text().find('\n') == std::string_view::npos);
    }
  }
  return 0;
}

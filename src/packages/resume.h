// What resuming a cut-short download rests on: the validator the server gave for the file, the
// range it answers with, and the record kept beside the partial file between runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/https.h"

namespace velmora::packages {

// The validator for "If-Range" taken from a response's headers: its ETag when strong (a weak
// "W/" tag may not guard a range), else its Last-Modified date; nullopt when it has neither, so
// that a partial copy of the response could not be resumed safely.
std::optional<std::string> resume_validator(const std::vector<platform::HttpHeader>& headers);

// A "content-range" of a 206 response: bytes first to last (inclusive) of a file of total bytes.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};

// Reads "bytes FIRST-LAST/TOTAL". Returns nullopt for anything else, an unknown total ("*")
// and a range that is reversed or runs past the total included.
std::optional<ContentRange> parse_content_range(std::string_view value);

// The record kept beside a partial file: which address it is a part of, and the validator that
// address gave.
struct PartialRecord {
  std::string url;
  std::string validator;
};

// The record as the text of its file: the address and the validator, one line each.
std::string format_partial_record(const PartialRecord& record);
// Reads format_partial_record's text; nullopt for anything else (no second line, an empty line,
// a third line).
std::optional<PartialRecord> parse_partial_record(std::string_view text);

}  // namespace velmora::packages

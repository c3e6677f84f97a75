// Times in the record: seconds since 1970-01-01 00:00:00 UTC, written as ISO 8601 in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::record {

// "YYYY-MM-DDTHH:MM:SSZ" for seconds since 1970-01-01 00:00:00 UTC.
std::string iso8601_utc(std::uint64_t unix_seconds);

// The seconds since 1970-01-01 00:00:00 UTC for exactly the form iso8601_utc writes, from 1970
// to 9999; nullopt for any other text (another form, an impossible date or clock time).
std::optional<std::uint64_t> parse_iso8601_utc(std::string_view text);

}  // namespace velmora::record

// The dates a user types, as the report's --since takes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::args {

// The first second of the UTC day `date` names ("YYYY-MM-DD", a real date from 1970 on), in
// seconds since 1970-01-01 00:00:00 UTC; nullopt for any other text.
std::optional<std::uint64_t> utc_day_start(std::string_view date);

}  // namespace velmora::args

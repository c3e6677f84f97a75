// Pure parsers behind the host facts: locale names, time-zone names, clock readings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// Turns a POSIX locale name (language[_territory][.codeset][@modifier]) into a BCP 47 tag:
// "de_CH.UTF-8" -> "de-CH", "fr_CH@euro" -> "fr-CH", "en" -> "en". Returns nullopt for "C",
// "POSIX" and their codeset forms, and for anything that is not a plain language of 2 to 8
// letters with an optional territory of 2 letters or 3 digits.
std::optional<std::string> locale_to_bcp47(std::string_view locale);

// True when `name` has the shape of an IANA zone name: '/'-separated components of ASCII
// letters, digits, '_', '-' and '+', none empty, "." or "..", and no leading '-'.
bool is_zone_name(std::string_view name);

// Returns the zone name that a path into a zoneinfo folder refers to: the part after its
// "zoneinfo" component, without a leading "posix/" or "right/" folder. nullopt when the path
// has no such component or the rest is not a zone name.
std::optional<std::string> zone_from_zoneinfo_path(std::string_view path);

// Returns the zone name that a TZ value names: after an optional leading ':', either a zone
// name (a leading "posix/" or "right/" folder dropped) or an absolute path into a zoneinfo
// folder. nullopt for anything else (POSIX rule strings such as "CET-1CEST", other paths,
// empty). Whether the zone exists is not checked.
std::optional<std::string> zone_from_tz_value(std::string_view tz);

// Returns the zone name that an /etc/localtime link target refers to (absolute or relative),
// or nullopt when it does not lead into a zoneinfo folder.
std::optional<std::string> zone_from_localtime_target(std::string_view target);

// Returns the zone name on the first line of an /etc/timezone file (blanks trimmed), or
// nullopt when that line is not a zone name.
std::optional<std::string> zone_from_timezone_file(std::string_view content);

// Whole seconds since the Unix epoch for a FILETIME reading (100 ns ticks since 1601-01-01
// UTC); nullopt for a reading before 1970.
std::optional<std::uint64_t> unix_seconds_from_filetime(std::uint64_t ticks);

// Whole seconds since the Unix epoch for a timespec reading (tv_sec, with tv_nsec in
// [0, 1e9)); nullopt for a reading before 1970.
std::optional<std::uint64_t> unix_seconds_from_timespec(std::int64_t seconds);

}  // namespace velmora::platform

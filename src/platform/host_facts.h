// Facts about the host that the device is made to follow: display language, time zone, clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/errors.h"

namespace velmora::platform {

// Returns the user's first preferred UI language as a BCP 47 tag ("de-CH"), or nullopt when
// the host names none or its list cannot be read.
std::optional<std::string> host_ui_language();

// Returns the host's time zone as an IANA name ("Europe/Berlin"); TimeZoneError, saying which
// sources were tried and why each failed, when none yields a name.
tl::expected<std::string, TimeZoneError> host_time_zone();

// Returns the host clock as whole seconds since 1970-01-01 00:00:00 UTC, the fraction dropped;
// ClockError when the clock reads a time before that instant.
tl::expected<std::uint64_t, ClockError> host_unix_seconds();

#if !defined(_WIN32)
// Where the POSIX time-zone lookup reads; host_time_zone() uses the defaults and the real TZ.
struct ZoneSources {
  std::optional<std::string> tz;  // the TZ variable's value, nullopt when unset
  std::string localtime_path = "/etc/localtime";
  std::string timezone_path = "/etc/timezone";
  std::string zoneinfo_dir = "/usr/share/zoneinfo";
};

// host_time_zone() over the given sources: TZ when it names a zone present under zoneinfo_dir,
// else the zone that localtime_path links to, else the first line of timezone_path.
tl::expected<std::string, TimeZoneError> host_time_zone(const ZoneSources& sources);
#endif

}  // namespace velmora::platform

#include <time.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/env.h"
#include "platform/host_facts.h"
#include "platform/host_facts_parse.h"
#include "platform/text.h"

namespace velmora::platform {
namespace {

bool zone_exists(const std::string& zoneinfo_dir, const std::string& zone) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(zoneinfo_dir) / zone, ec);
}

// The first line only: a zone name is short, and the file is not ours to read whole.
std::optional<std::string> read_first_line(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (in.bad()) return std::nullopt;
  return line;
}

}  // namespace

std::optional<std::string> host_ui_language() {
  // The first variable that is set decides, as it does for the C library: LC_ALL=C means no
  // language even when LANG names one.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = env_text(name);
    if (value && !value->empty()) return locale_to_bcp47(*value);
  }
  return std::nullopt;
}

tl::expected<std::string, TimeZoneError> host_time_zone(const ZoneSources& sources) {
  std::string tried;
  if (sources.tz && !sources.tz->empty()) {
    const auto zone = zone_from_tz_value(*sources.tz);
    if (zone && zone_exists(sources.zoneinfo_dir, *zone)) return *zone;
    tried += "TZ=" + debug_quote(*sources.tz) + " names no zone under " + sources.zoneinfo_dir;
  } else {
    tried += "TZ is unset, empty or not text";
  }

  std::error_code ec;
  const auto target = std::filesystem::read_symlink(sources.localtime_path, ec);
  if (!ec) {
    if (auto zone = zone_from_localtime_target(target.string())) return *zone;
    tried += "; " + sources.localtime_path + " links to " + debug_quote(target.string()) +
             ", not into a zoneinfo folder";
  } else {
    tried += "; " + sources.localtime_path + " is not a symbolic link (" + ec.message() + ")";
  }

  if (const auto line = read_first_line(sources.timezone_path)) {
    if (auto zone = zone_from_timezone_file(*line)) return *zone;
    tried += "; " + sources.timezone_path + " holds " + debug_quote(*line) + ", not a zone name";
  } else {
    tried += "; " + sources.timezone_path + " cannot be read";
  }
  return tl::unexpected(TimeZoneError{"The host time zone could not be determined: " + tried});
}

tl::expected<std::string, TimeZoneError> host_time_zone() {
  ZoneSources sources;
  sources.tz = env_text("TZ");
  return host_time_zone(sources);
}

tl::expected<std::uint64_t, ClockError> host_unix_seconds() {
  timespec now{};
  // CLOCK_REALTIME cannot fail on a supported system; if it did, there is no time to send.
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return tl::unexpected(ClockError{});
  const auto seconds = unix_seconds_from_timespec(static_cast<std::int64_t>(now.tv_sec));
  if (!seconds) return tl::unexpected(ClockError{});
  return *seconds;
}

}  // namespace velmora::platform

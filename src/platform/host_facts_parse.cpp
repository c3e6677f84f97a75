/*
 * Turns raw locale names, time-zone settings and clock values into the forms the host lookups
 * return, without any system call. The zone functions first cut their input down to a candidate
 * name, and is_zone_name() then decides whether it is acceptable. Input that does not fit gives
 * nullopt, which leaves a caller free to try another source.
 */
#include "platform/host_facts_parse.h"

#include <algorithm>
#include <iterator>

namespace velmora::platform {
namespace {

// These helpers compare plain ASCII ranges, so the process's C locale has no influence and bytes
// above 127 match nothing.
bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char to_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool all_of(std::string_view text, bool (*pred)(char)) {
  return std::all_of(text.begin(), text.end(), pred);
}

bool is_zone_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-' || c == '+';
}

// 1970-01-01 as a FILETIME: 100 ns ticks since 1601-01-01.
constexpr std::uint64_t kFiletimeUnixEpoch = 116444736000000000ULL;
constexpr std::uint64_t kFiletimeTicksPerSecond = 10000000ULL;

// A name relative to the zoneinfo folder. Debian keeps copies of the database under posix/
// and right/ (leap seconds); the zone name is what follows.
std::optional<std::string> zone_from_database_name(std::string_view name) {
  for (std::string_view folder : {"posix/", "right/"}) {
    if (name.starts_with(folder)) {
      name.remove_prefix(folder.size());
      // At most one folder is removed: "posix/Europe/Berlin" gives "Europe/Berlin", and a bare
      // "posix/" leaves an empty name that is refused below.
      break;
    }
  }
  if (!is_zone_name(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace

std::optional<std::string> locale_to_bcp47(std::string_view locale) {
  // Encoding and modifier are cut off first: "de_CH.UTF-8@euro" becomes "de_CH", then language
  // "de" and territory "CH", and finally "de-CH".
  const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  const std::size_t sep = name.find('_');
  const std::string_view language = name.substr(0, sep);
  const std::string_view territory =
      sep == std::string_view::npos ? std::string_view() : name.substr(sep + 1);

  // "POSIX" would otherwise pass as a five-letter language.
  if (name == "C" || name == "POSIX") return std::nullopt;
  if (language.size() < 2 || language.size() > 8 || !all_of(language, is_ascii_letter)) {
    return std::nullopt;
  }
  std::string tag;
  std::transform(language.begin(), language.end(), std::back_inserter(tag), to_lower);
  if (sep == std::string_view::npos) return tag;
  const bool letters = territory.size() == 2 && all_of(territory, is_ascii_letter);
  const bool digits = territory.size() == 3 && all_of(territory, is_ascii_digit);
  // A separator must be followed by two letters or three digits. "es_419" gives "es-419", while
  // "de_" is refused rather than shortened to "de".
  if (!letters && !digits) return std::nullopt;
  tag += '-';
  std::transform(territory.begin(), territory.end(), std::back_inserter(tag), to_upper);
  return tag;
}

// Checks the form only, not whether such a zone exists. Each part between slashes must pass, so a
// leading, trailing or doubled slash fails on an empty part: in "Europe/" the second part starts
// at 7, the end of the text.
bool is_zone_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    // A hyphen is refused only at the front of a part, so "Etc/GMT-1" passes. Dots and commas are
    // not zone characters, which rules out "..", and TZ rules such as "CET-1CEST,M3.5.0".
    if (part.empty() || part == "." || part == ".." || part.front() == '-' ||
        !all_of(part, is_zone_char)) {
      return false;
    }
    if (end == name.size()) return true;
    start = end + 1;
  }
}

std::optional<std::string> zone_from_zoneinfo_path(std::string_view path) {
  // The first "zoneinfo" component marks the database root; a name never contains one.
  std::size_t rest = std::string_view::npos;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    // Whole components are compared, so "zoneinfo.old" does not match. In
    // "/usr/share/zoneinfo/Europe/Berlin" the match spans 11 to 19 and the name starts at 20.
    if (path.substr(start, end - start) == "zoneinfo") {
      rest = end + 1;
      break;
    }
    start = end + 1;
  }
  // When the path ends in "zoneinfo" without a slash, rest is one past the size and substr would
  // throw.
  if (rest == std::string_view::npos || rest > path.size()) return std::nullopt;
  return zone_from_database_name(path.substr(rest));
}

// Accepts "Europe/Berlin", ":Europe/Berlin" and ":/usr/share/zoneinfo/Europe/Berlin" alike. An
// empty value gives nullopt.
std::optional<std::string> zone_from_tz_value(std::string_view tz) {
  if (tz.starts_with(':')) tz.remove_prefix(1);
  if (tz.starts_with('/')) return zone_from_zoneinfo_path(tz);
  return zone_from_database_name(tz);
}

std::optional<std::string> zone_from_localtime_target(std::string_view target) {
  return zone_from_zoneinfo_path(target);
}

std::optional<std::string> zone_from_timezone_file(std::string_view content) {
  // Only the first line counts; if it is blank, later lines are not searched. Text without a
  // newline is taken whole.
  std::string_view line = content.substr(0, content.find('\n'));
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  if (!is_zone_name(line)) return std::nullopt;
  return std::string(line);
}

std::optional<std::uint64_t> unix_seconds_from_filetime(std::uint64_t ticks) {
  // Without this check the unsigned subtraction would wrap to a huge value. A tick count 15000000
  // past the epoch gives 1 second, the half being dropped by the division.
  if (ticks < kFiletimeUnixEpoch) return std::nullopt;
  return (ticks - kFiletimeUnixEpoch) / kFiletimeTicksPerSecond;
}

std::optional<std::uint64_t> unix_seconds_from_timespec(std::int64_t seconds) {
  // A negative value would turn into a huge one in the cast.
  if (seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

}  // namespace velmora::platform

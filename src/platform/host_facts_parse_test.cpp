/*
 * Table-driven checks of the pure parsers: each test lists inputs beside the exact result
 * expected, with nullopt standing for a refusal, and prints the offending input when a row fails.
 * The tables set accepted spellings against near misses, so loosening or tightening a parser shows
 * up as a single failing row. No environment variable, file or clock is read, so the results do
 * not depend on the machine.
 */
#include "platform/host_facts_parse.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

using Expected = std::optional<std::string>;

TEST(LocaleToBcp47, TurnsLocaleNamesIntoTags) {
  // "DE_ch" pins the case folding: language to lower case, territory to upper. "es_419" has a
  // three-digit territory, while "en_U1" mixes a letter with a digit and is refused. "abcdefghi"
  // has nine letters, one over the limit.
  const std::pair<std::string_view, Expected> cases[] = {
      {"de_CH.UTF-8", "de-CH"},
      {"fr_CH@euro", "fr-CH"},
      {"en", "en"},
      {"en_US", "en-US"},
      {"ca_ES.UTF-8@valencia", "ca-ES"},
      {"ast_ES.UTF-8", "ast-ES"},
      {"es_419.UTF-8", "es-419"},
      {"DE_ch", "de-CH"},
      {"C", std::nullopt},
      {"POSIX", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"C.utf8", std::nullopt},
      {"", std::nullopt},
      {"e", std::nullopt},
      {"en_", std::nullopt},
      {"en_USA", std::nullopt},
      {"en_U1", std::nullopt},
      {"en-US", std::nullopt},  // not a locale name: the separator is '_'
      {"/usr/lib/locale/x", std::nullopt},
      {"en_US;reboot", std::nullopt},
      {"en US", std::nullopt},
      {"abcdefghi", std::nullopt},
  };
  for (const auto& [locale, tag] : cases) {
    EXPECT_EQ(locale_to_bcp47(locale), tag) << '"' << locale << '"';
  }
}

TEST(ZoneFromTzValue, AcceptsZoneNamesAndZoneinfoPaths) {
  // "Etc/GMT+5" must pass although it resembles a rule string; the real rule strings here fail on
  // characters such as ',' and '<'. The rows with "..", an empty component or a trailing '/' keep
  // a TZ value from leading outside the zoneinfo folder.
  const std::pair<std::string_view, Expected> cases[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {":Europe/Berlin", "Europe/Berlin"},
      {"America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"},
      {"Etc/GMT+5", "Etc/GMT+5"},
      {"Etc/GMT-14", "Etc/GMT-14"},
      {"UTC", "UTC"},
      {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
      {":/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
      {"/usr/share/zoneinfo/posix/Asia/Tokyo", "Asia/Tokyo"},
      {"/usr/share/zoneinfo/right/Asia/Tokyo", "Asia/Tokyo"},
      {"posix/Asia/Tokyo", "Asia/Tokyo"},
      {"", std::nullopt},
      {":", std::nullopt},
      {"CET-1CEST,M3.5.0,M10.5.0/3", std::nullopt},
      {"EST5EDT,M3.2.0,M11.1.0", std::nullopt},
      {"<+03>-3", std::nullopt},
      {"/etc/localtime", std::nullopt},
      {":/etc/localtime", std::nullopt},
      {"/usr/share/zoneinfo/", std::nullopt},
      {"/usr/share/zoneinfo", std::nullopt},
      {"/usr/share/zoneinfo/../../../etc/passwd", std::nullopt},
      {"../etc/passwd", std::nullopt},
      {"Europe/../Berlin", std::nullopt},
      {"Europe//Berlin", std::nullopt},
      {"Europe/Berlin/", std::nullopt},
      {"Europe/Ber lin", std::nullopt},
      {"Europe/Berlin;reboot", std::nullopt},
      {"-Europe/Berlin", std::nullopt},
      {"Europe/./Berlin", std::nullopt},
  };
  for (const auto& [tz, zone] : cases) {
    EXPECT_EQ(zone_from_tz_value(tz), zone) << '"' << tz << '"';
  }
}

TEST(ZoneFromLocaltimeTarget, ReducesTheLinkToTheZoneName) {
  // The component must be exactly "zoneinfo": "zoneinfo.default" and "zoneinfoX" are refused. What
  // stands before it does not matter, so relative links and other roots work.
  const std::pair<std::string_view, Expected> cases[] = {
      {"/usr/share/zoneinfo/Europe/Zurich", "Europe/Zurich"},
      {"../usr/share/zoneinfo/Europe/Zurich", "Europe/Zurich"},
      {"/var/db/timezone/zoneinfo/America/New_York", "America/New_York"},
      {"/usr/share/zoneinfo/Etc/UTC", "Etc/UTC"},
      {"zoneinfo/UTC", "UTC"},
      {"/usr/share/zoneinfo.default/Europe/Zurich", std::nullopt},
      {"/etc/zoneinfoX/Europe/Zurich", std::nullopt},
      {"/usr/share/zoneinfo", std::nullopt},
      {"/etc/localtime.bak", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [target, zone] : cases) {
    EXPECT_EQ(zone_from_localtime_target(target), zone) << '"' << target << '"';
  }
}

TEST(ZoneFromTimezoneFile, ReadsTheFirstLine) {
  // Only the first line counts: an empty one gives nullopt even when a zone name follows on the
  // second.
  const std::pair<std::string_view, Expected> cases[] = {
      {"Europe/Vienna\n", "Europe/Vienna"},
      {"Europe/Vienna", "Europe/Vienna"},
      {"  Europe/Vienna \r\nAsia/Tokyo\n", "Europe/Vienna"},
      {"\nEurope/Vienna\n", std::nullopt},
      {"", std::nullopt},
      {"Europe/Vienna extra\n", std::nullopt},
  };
  for (const auto& [content, zone] : cases) {
    EXPECT_EQ(zone_from_timezone_file(content), zone) << '"' << content << '"';
  }
}

TEST(UnixSeconds, DropsTheFractionAndRefusesTimesBefore1970) {
  constexpr std::uint64_t kEpoch = 116444736000000000ULL;  // 1970 in FILETIME ticks
  // 9999999 ticks are one short of a second and give 0; 10000000 give 1. kEpoch - 1 must be
  // refused, as an unsigned subtraction would wrap to a huge time. The largest reading checks that
  // nothing overflows on the way.
  const std::pair<std::uint64_t, std::optional<std::uint64_t>> filetimes[] = {
      {kEpoch, 0},
      {kEpoch + 9999999, 0},
      {kEpoch + 10000000, 1},
      {kEpoch + 17000000000000000ULL + 5, 1700000000},
      {kEpoch - 1, std::nullopt},
      {0, std::nullopt},
      {~0ULL, (~0ULL - kEpoch) / 10000000},
  };
  for (const auto& [ticks, seconds] : filetimes) {
    EXPECT_EQ(unix_seconds_from_filetime(ticks), seconds) << ticks;
  }
  EXPECT_EQ(unix_seconds_from_timespec(0), 0u);
  EXPECT_EQ(unix_seconds_from_timespec(1700000000), 1700000000u);
  // A negative reading must not turn into a huge unsigned number.
  EXPECT_EQ(unix_seconds_from_timespec(-1), std::nullopt);
}

}  // namespace
}  // namespace velmora::platform

#include "platform/windows_zones.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora::platform {
namespace {

TEST(WindowsZones, GeneratedTableIsSortedUniqueAndNamesIanaZones) {
  const auto table = windows_zone_table();
  ASSERT_GT(table.size(), 100u);
  EXPECT_TRUE(std::adjacent_find(table.begin(), table.end(), [](const auto& a, const auto& b) {
                return !(a.windows_name < b.windows_name);
              }) == table.end());
  for (const auto& row : table) {
    EXPECT_FALSE(row.iana_name.empty()) << row.windows_name;
    EXPECT_EQ(row.iana_name.find(' '), std::string_view::npos) << row.windows_name;
  }
}

TEST(WindowsZones, MapsKeyNamesToTheWorldZone) {
  struct Case {
    std::string_view windows_name;
    std::optional<std::string> iana;
  };
  const Case cases[] = {
      {"Eastern Standard Time", "America/New_York"},
      {"W. Europe Standard Time", "Europe/Berlin"},
      {"UTC", "Etc/UTC"},
      {"AUS Eastern Standard Time", "Australia/Sydney"},  // sorts before lower case
      {"Pacific Standard Time", "America/Los_Angeles"},   // a prefix of the next key
      {"Pacific Standard Time (Mexico)", "America/Tijuana"},
      {"Alaskan Standard Time", "America/Anchorage"},  // not the US row of six zones
      {"eastern standard time", std::nullopt},
      {"Eastern Standard Time ", std::nullopt},
      {"", std::nullopt},
      {"Mars Standard Time", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iana_from_windows_zone(c.windows_name), c.iana) << c.windows_name;
  }
}

}  // namespace
}  // namespace velmora::platform

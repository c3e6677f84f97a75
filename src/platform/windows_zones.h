// Windows time-zone key names ("W. Europe Standard Time") to IANA names, from CLDR's table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::platform {

// One row of CLDR's world ("001") mapping.
struct WindowsZone {
  std::string_view windows_name;
  std::string_view iana_name;
};

// Returns the generated table, sorted by windows_name in byte order; static storage.
std::span<const WindowsZone> windows_zone_table();

// Returns the IANA name for a Windows time-zone key name (exact, case-sensitive match), or
// nullopt when CLDR does not list the key.
std::optional<std::string> iana_from_windows_zone(std::string_view windows_name);

}  // namespace velmora::platform

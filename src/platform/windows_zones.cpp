#include "platform/windows_zones.h"

#include <algorithm>

namespace velmora::platform {

std::optional<std::string> iana_from_windows_zone(std::string_view windows_name) {
  const auto table = windows_zone_table();
  const auto it = std::lower_bound(
      table.begin(), table.end(), windows_name,
      [](const WindowsZone& row, std::string_view name) { return row.windows_name < name; });
  if (it == table.end() || it->windows_name != windows_name) return std::nullopt;
  return std::string(it->iana_name);
}

}  // namespace velmora::platform

/*
 * Captures the text of "pm dump" and extracts the version from it, passing transport failures on
 * and reporting unreadable text as a package version failure.
 */
#include "adbext/installed_package.h"

#include <optional>

#include "adb/shell.h"
#include "adbext/output_rules.h"
#include "platform/text.h"

namespace velmora::adbext {

Result<InstalledPackage> parse_package_dump(std::string_view dump, std::string_view package) {
  std::optional<std::string_view> version_line;
  // Returning true stops the search at the first match.
  adbext::any_line(dump, [&version_line](std::string_view line) {
    if (line.find("versionName=") == std::string_view::npos) return false;
    version_line = line;
    return true;
  });
  if (!version_line) return fail(InstallerError::package_version(std::string(package)));

  // "versionName=3.1" gives the name "3.1" and the major number 3. A name without a dot is parsed
  // whole.
  std::string_view name = version_line->substr(version_line->find('=') + 1);
  name = name.substr(0, name.find('='));
  const auto major = platform::parse_unsigned(name.substr(0, name.find('.')), 0xFFFFFFFFu);
  if (!major) return fail(InstallerError::package_version(std::string(package)));
  return InstalledPackage{std::string(name), static_cast<std::uint32_t>(*major)};
}

Result<InstalledPackage> get_installed_package(const adb::DeviceHandle& device,
                                               std::string_view package) {
  const auto dump = adb::run_shell_captured(device, "pm dump " + std::string(package));
  if (!dump) return fail(dump.error());
  // The command's exit status is not consulted; a dump without a version line fails in the parser.
  return parse_package_dump(platform::utf8_lossy(dump->bytes), package);
}

}  // namespace velmora::adbext

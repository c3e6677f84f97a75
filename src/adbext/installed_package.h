// Which version of an Android package the device has installed, read from "pm dump".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "adb/device_handle.h"
#include "error/error.h"

namespace velmora::adbext {

// An installed package's version name and the number before its first dot.
struct InstalledPackage {
  std::string version_name;
  std::uint32_t major_version = 0;
  bool operator==(const InstalledPackage&) const = default;
};

// Reads the first line of `dump` that contains "versionName=": the text after the line's first
// "=" up to the next "=" or the line end (lines end at "\n", a "\r" before it dropped), and its
// part before the first "." as an unsigned 32-bit number ("+" allowed). Fails with
// PackageVersion(package) when no line qualifies or the major part is not such a number.
Result<InstalledPackage> parse_package_dump(std::string_view dump, std::string_view package);

// Runs "pm dump <package>" on the device and reads it with parse_package_dump. Fails with
// AdbClient for a transport failure, PackageVersion otherwise (an absent package included).
Result<InstalledPackage> get_installed_package(const adb::DeviceHandle& device,
                                               std::string_view package);

}  // namespace velmora::adbext

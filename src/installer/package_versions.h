// The installed versions of the app and the WebView, as the install record shows them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "adb/device_handle.h"

namespace velmora::installer {

struct PackageVersions {
  std::optional<std::string> app;      // absent: not installed, or not readable
  std::optional<std::string> webview;  // the WebView package the sequence updates
};

// Reads both version names with "pm dump"; a package that is missing or cannot be read is absent.
PackageVersions read_package_versions(const adb::DeviceHandle& device,
                                      std::string_view app_package);

}  // namespace velmora::installer

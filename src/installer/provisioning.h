// The app provisioning tasks: settings and mode files, runtime permissions, device owner.
#pragma once

#include <span>
#include <string>

#include "adb/device_handle.h"
#include "args/options.h"
#include "error/error.h"
#include "platform/byte_source.h"

namespace velmora::installer {

// The app's data folder on the device: "/sdcard/Android/media/" + package.
std::string app_data_folder(std::string_view app_package);

// The settings file's bytes: compact JSON with name, qrOnStart, showWifiInfo, historyLength,
// autoShutdown in that order.
std::string settings_json(const args::AppSettings& settings);

// The mode file's bytes: {"enabled":true} for a local standalone installation, else false.
std::string mode_json(args::InstallMode mode);

// mkdir -p of the folder, push of `source` to folder/name, chmod `mode` of the file.
Result<void> write_app_file(const adb::DeviceHandle& device, std::string_view app_package,
                            std::string_view name, platform::ByteSource& source,
                            std::string_view mode);

// Writes the settings file into the app data folder.
Result<void> configure_app_settings(const adb::DeviceHandle& device, std::string_view app_package,
                                    const args::AppSettings& settings);

// Writes the mode file into the app data folder.
Result<void> configure_app_mode(const adb::DeviceHandle& device, std::string_view app_package,
                                args::InstallMode mode);

// Grants the base permissions, and the Bluetooth ones on Android 12 and later.
Result<void> grant_app_permissions(const adb::DeviceHandle& device, std::string_view app_package);

// Makes the app the device owner, taking over from the app's development build when that one
// holds it. A refusal for any other reason fails with the device's output.
Result<void> make_device_owner(const adb::DeviceHandle& device, std::string_view app_package);

// The maintenance run's device-owner check: succeeds when the device owner is the app and
// changes nothing in any case. Fails with DeviceOwner NotTheApp naming the owner found (empty when
// none is set), or with the query's AdbClient error.
Result<void> check_app_still_device_owner(const adb::DeviceHandle& device,
                                          std::string_view app_package);

}  // namespace velmora::installer

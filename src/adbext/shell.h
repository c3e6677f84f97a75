// The device command layer: named Android shell operations on the selected device, each
// judged by fixed rules on its captured output (standard output and error together), plus
// file transfer and package installation. Every call opens its own connections.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "adb/device_handle.h"
#include "adb/sync.h"
#include "adbext/output_rules.h"
#include "error/error.h"
#include "platform/byte_source.h"

namespace velmora::adbext {

// Runs `command` and returns its output (invalid UTF-8 replaced by U+FFFD) trimmed of white
// space at both ends. Fails only with AdbClient.
Result<std::string> run_command(const adb::DeviceHandle& device, std::string_view command);

// "getprop <property>": the value trimmed of white space. A read the device's shell reports as
// failed (a non-zero exit status, where the protocol carries one) is an AdbClient error carrying
// the shell's text, never a value. Fails otherwise as run_command does.
Result<std::string> read_property(const adb::DeviceHandle& device, std::string_view property);

// Runs `command` without capturing anything. Fails only with AdbClient.
Result<void> run_command_quiet(const adb::DeviceHandle& device, std::string_view command);

// "pm list packages <package>": true when the listing holds the exact name (prefixes do not
// count); an empty listing is false.
Result<bool> is_package_installed(const adb::DeviceHandle& device, std::string_view package);

// "settings put <ns> <key> <value>", quiet.
Result<void> settings_put(const adb::DeviceHandle& device, std::string_view name_space,
                          std::string_view key, std::string_view value);

// "am force-stop <package>", quiet.
Result<void> force_stop(const adb::DeviceHandle& device, std::string_view package);

// "am start -n <component>", quiet.
Result<void> start_activity(const adb::DeviceHandle& device, std::string_view component);

// "pm install -r <device path>"; PmError unless the output holds "Success".
Result<void> install_package(const adb::DeviceHandle& device, std::string_view apk_path);

// "dumpsys device_policy": the device owner, or nullopt when there is none.
Result<std::optional<DeviceOwnerComponent>> get_device_owner(const adb::DeviceHandle& device);

// "dpm set-device-owner <package>/<receiver>", judged by judge_set_device_owner.
Result<void> set_device_owner(const adb::DeviceHandle& device, std::string_view package,
                              std::string_view receiver);

// "dpm remove-active-admin <package>/<receiver>", judged by judge_remove_active_admin.
Result<void> remove_active_admin(const adb::DeviceHandle& device, std::string_view package,
                                 std::string_view receiver);

// "pm grant <package> <permission>" for each permission in order, stopping at the first
// PermissionError or AdbClient error; an empty list sends nothing.
Result<void> grant_permissions(const adb::DeviceHandle& device, std::string_view package,
                               std::span<const std::string> permissions);

// "getprop ro.build.version.release", read by parse_android_version.
Result<std::uint32_t> get_android_version(const adb::DeviceHandle& device);

// "setprop <key> <value>", quiet.
Result<void> set_prop(const adb::DeviceHandle& device, std::string_view key,
                      std::string_view value);

// "input keyevent <code>" with the code in decimal, quiet.
Result<void> send_key_event(const adb::DeviceHandle& device, std::uint16_t key_code);

// "input text '<text>'": the text as one single-quoted word the device shell does not
// interpret, quiet.
Result<void> input_text(const adb::DeviceHandle& device, std::string_view text);

// Writes all of `source` to `remote_path` on the device (sync service); `progress` gets the
// byte count of each piece. Fails with AdbClient (a source read error included).
Result<void> push_file(const adb::DeviceHandle& device, platform::ByteSource& source,
                       std::string_view remote_path, const adb::ProgressCallback& progress = {});

// Installs the host file `apk` with the streamed install service; fails with AdbClient.
Result<void> install_app(const adb::DeviceHandle& device, const std::filesystem::path& apk,
                         const adb::ProgressCallback& progress = {});

// Installs the `size` bytes of `source`, the APK `apk` open by the caller, the same way.
Result<void> install_app(const adb::DeviceHandle& device, platform::ByteSource& source,
                         std::uint64_t size, const std::filesystem::path& apk,
                         const adb::ProgressCallback& progress = {});

}  // namespace velmora::adbext

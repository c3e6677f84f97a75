// How the device tools' output is judged: pure functions over the captured text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace velmora::adbext {

// The device owner as the device policy service reports it.
struct DeviceOwnerComponent {
  std::string package;
  std::string receiver;
  bool operator==(const DeviceOwnerComponent&) const = default;
};

// Splits captured output into lines at line feeds, dropping a carriage return before each.
// Calls `visit(line)` for each line in order until it returns true; returns whether it did.
template <class Visit>
bool any_line(std::string_view text, Visit&& visit) {
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (visit(line)) return true;
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end + 1);
  }
}

// True when a line of a "pm list packages" listing, trimmed, is exactly "package:<name>".
bool package_listed(std::string_view output, std::string_view package);

// "pm install -r": success when the output holds "Success", else PmError("install_package",
// the path, the trimmed output).
Result<void> judge_install_package(std::string_view output, std::string_view apk_path);

// "dpm set-device-owner": "device owner is already set" gives DeviceOwner AlreadyOwned (it
// wins over "Success"); then "Success" gives success; else DeviceOwner Unknown(trimmed output).
Result<void> judge_set_device_owner(std::string_view output);

// "dpm remove-active-admin": "Success" gives success, else DeviceOwner Unknown(trimmed output).
Result<void> judge_remove_active_admin(std::string_view output);

// "pm grant": "Unknown permission" gives PermissionError Unknown, then "not a changeable
// permission" gives PermissionError Unchangeable (both carry `permission`); else success.
Result<void> judge_grant(std::string_view output, std::string_view permission);

// "dumpsys device_policy": the first trimmed line beginning "admin=ComponentInfo{" decides;
// without its "}" and then without "admin=ComponentInfo{" (until none is left) it names the
// owner only when it splits at "/" into exactly two pieces. No such line, or another piece
// count, means no device owner. Linear in the output.
std::optional<DeviceOwnerComponent> parse_device_owner(std::string_view dumpsys_output);

// The leading number of a release text ("12" -> 12, "8.1.0" -> 8, "+12" -> 12, "12L" -> 12).
// A text without leading digits, or a number above 4294967295, is an AdbClient error (Protocol)
// naming the text.
Result<std::uint32_t> parse_android_version(std::string_view release);

}  // namespace velmora::adbext

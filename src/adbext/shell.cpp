#include "adbext/shell.h"

#include "adb/install.h"
#include "adb/shell.h"
#include "platform/shell_word.h"
#include "platform/text.h"

namespace velmora::adbext {
namespace {

// Invalid UTF-8 replaced by U+FFFD.
std::string decoded(std::string bytes) {
  if (platform::is_valid_utf8(bytes)) return bytes;
  return platform::utf8_lossy(bytes);
}

// The command's combined output decoded as text, untrimmed.
Result<std::string> captured_text(const adb::DeviceHandle& device, std::string_view command) {
  auto captured = adb::run_shell_captured(device, command);
  if (!captured) return fail(std::move(captured.error()));
  return decoded(std::move(captured->bytes));
}

std::string joined(std::initializer_list<std::string_view> words) {
  std::string text;
  for (const std::string_view word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

}  // namespace

Result<std::string> run_command(const adb::DeviceHandle& device, std::string_view command) {
  auto text = captured_text(device, command);
  if (!text) return text;
  return std::string(platform::trim(*text));
}

Result<std::string> read_property(const adb::DeviceHandle& device, std::string_view property) {
  const std::string command = "getprop " + std::string(property);
  auto captured = adb::run_shell_captured(device, command);
  if (!captured) return fail(std::move(captured.error()));
  std::string text(platform::trim(decoded(std::move(captured->bytes))));
  if (captured->exit_status.value_or(0) != 0) {
    return fail(adb::AdbError::protocol("\"" + command + "\" failed on the device (exit status " +
                                        std::to_string(*captured->exit_status) + "): " + text));
  }
  return text;
}

Result<void> run_command_quiet(const adb::DeviceHandle& device, std::string_view command) {
  if (auto ran = adb::run_shell(device, command, {}); !ran) return fail(std::move(ran.error()));
  return {};
}

Result<bool> is_package_installed(const adb::DeviceHandle& device, std::string_view package) {
  const auto listing = run_command(device, joined({"pm list packages", package}));
  if (!listing) return fail(listing.error());
  return package_listed(*listing, package);
}

Result<void> settings_put(const adb::DeviceHandle& device, std::string_view name_space,
                          std::string_view key, std::string_view value) {
  return run_command_quiet(device, joined({"settings put", name_space, key, value}));
}

Result<void> force_stop(const adb::DeviceHandle& device, std::string_view package) {
  return run_command_quiet(device, joined({"am force-stop", package}));
}

Result<void> start_activity(const adb::DeviceHandle& device, std::string_view component) {
  return run_command_quiet(device, joined({"am start -n", component}));
}

Result<void> install_package(const adb::DeviceHandle& device, std::string_view apk_path) {
  const auto output = run_command(device, joined({"pm install -r", apk_path}));
  if (!output) return fail(output.error());
  return judge_install_package(*output, apk_path);
}

Result<std::optional<DeviceOwnerComponent>> get_device_owner(const adb::DeviceHandle& device) {
  const auto output = run_command(device, "dumpsys device_policy");
  if (!output) return fail(output.error());
  return parse_device_owner(*output);
}

Result<void> set_device_owner(const adb::DeviceHandle& device, std::string_view package,
                              std::string_view receiver) {
  const auto output = run_command(
      device, "dpm set-device-owner " + std::string(package) + "/" + std::string(receiver));
  if (!output) return fail(output.error());
  return judge_set_device_owner(*output);
}

Result<void> remove_active_admin(const adb::DeviceHandle& device, std::string_view package,
                                 std::string_view receiver) {
  const auto output = run_command(
      device, "dpm remove-active-admin " + std::string(package) + "/" + std::string(receiver));
  if (!output) return fail(output.error());
  return judge_remove_active_admin(*output);
}

Result<void> grant_permissions(const adb::DeviceHandle& device, std::string_view package,
                               std::span<const std::string> permissions) {
  for (const std::string& permission : permissions) {
    const auto output = captured_text(device, joined({"pm grant", package, permission}));
    if (!output) return fail(output.error());
    if (auto granted = judge_grant(*output, permission); !granted) return granted;
  }
  return {};
}

Result<std::uint32_t> get_android_version(const adb::DeviceHandle& device) {
  const auto release = read_property(device, "ro.build.version.release");
  if (!release) return fail(release.error());
  return parse_android_version(*release);
}

Result<void> set_prop(const adb::DeviceHandle& device, std::string_view key,
                      std::string_view value) {
  return run_command_quiet(device, joined({"setprop", key, value}));
}

Result<void> send_key_event(const adb::DeviceHandle& device, std::uint16_t key_code) {
  return run_command_quiet(device, "input keyevent " + std::to_string(key_code));
}

Result<void> input_text(const adb::DeviceHandle& device, std::string_view text) {
  return run_command_quiet(device, "input text " + platform::quote_shell_word(text));
}

Result<void> push_file(const adb::DeviceHandle& device, platform::ByteSource& source,
                       std::string_view remote_path, const adb::ProgressCallback& progress) {
  if (auto pushed = adb::push(device, source, remote_path, progress); !pushed) {
    return fail(std::move(pushed.error()));
  }
  return {};
}

Result<void> install_app(const adb::DeviceHandle& device, const std::filesystem::path& apk,
                         const adb::ProgressCallback& progress) {
  if (auto installed = adb::install_apk(device, apk, progress); !installed) {
    return fail(std::move(installed.error()));
  }
  return {};
}

Result<void> install_app(const adb::DeviceHandle& device, platform::ByteSource& source,
                         std::uint64_t size, const std::filesystem::path& apk,
                         const adb::ProgressCallback& progress) {
  if (auto installed = adb::install_apk(device, source, size, apk, progress); !installed) {
    return fail(std::move(installed.error()));
  }
  return {};
}

}  // namespace velmora::adbext

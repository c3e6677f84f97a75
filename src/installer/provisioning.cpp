#include "installer/provisioning.h"

#include <cstdio>
#include <vector>

#include "adbext/shell.h"
#include "platform/text.h"

namespace velmora::installer {
namespace {

constexpr std::string_view kReceiver = ".DeviceOwnerReceiver";

const std::vector<std::string> kBasePermissions = {
    "android.permission.READ_EXTERNAL_STORAGE",
    "android.permission.WRITE_EXTERNAL_STORAGE",
    "android.permission.ACCESS_FINE_LOCATION",
    "android.permission.ACCESS_COARSE_LOCATION",
};
const std::vector<std::string> kBluetoothPermissions = {
    "android.permission.BLUETOOTH_CONNECT",
    "android.permission.BLUETOOTH_ADVERTISE",
};

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

const char* json_bool(bool value) {
  return value ? "true" : "false";
}

}  // namespace

std::string app_data_folder(std::string_view app_package) {
  return "/sdcard/Android/media/" + std::string(app_package);
}

std::string settings_json(const args::AppSettings& settings) {
  std::string out = "{\"name\":";
  if (settings.name) {
    append_json_string(out, *settings.name);
  } else {
    out += "null";
  }
  out += ",\"qrOnStart\":";
  out += json_bool(settings.qr_on_start);
  out += ",\"showWifiInfo\":";
  out += json_bool(settings.show_wifi_info);
  out += ",\"historyLength\":" + std::to_string(settings.history_length);
  out += ",\"autoShutdown\":" + std::to_string(settings.auto_shutdown) + "}";
  return out;
}

std::string mode_json(args::InstallMode mode) {
  return std::string("{\"enabled\":") + json_bool(mode == args::InstallMode::LocalStandalone) + "}";
}

Result<void> write_app_file(const adb::DeviceHandle& device, std::string_view app_package,
                            std::string_view name, platform::ByteSource& source,
                            std::string_view mode) {
  const std::string folder = app_data_folder(app_package);
  const std::string path = folder + "/" + std::string(name);
  if (auto made = adbext::run_command_quiet(device, "mkdir -p " + folder); !made) return made;
  if (auto pushed = adbext::push_file(device, source, path, {}); !pushed) return pushed;
  return adbext::run_command_quiet(device, "chmod " + std::string(mode) + " " + path);
}

Result<void> configure_app_settings(const adb::DeviceHandle& device, std::string_view app_package,
                                    const args::AppSettings& settings) {
  const std::string content = settings_json(settings);
  platform::MemorySource source(content);
  return write_app_file(device, app_package, "settings.json", source, "666");
}

Result<void> configure_app_mode(const adb::DeviceHandle& device, std::string_view app_package,
                                args::InstallMode mode) {
  const std::string content = mode_json(mode);
  platform::MemorySource source(content);
  return write_app_file(device, app_package, "standalone.json", source, "666");
}

Result<void> grant_app_permissions(const adb::DeviceHandle& device, std::string_view app_package) {
  const std::string package(app_package);
  if (auto granted = adbext::grant_permissions(device, package, kBasePermissions); !granted) {
    return granted;
  }
  auto version = adbext::get_android_version(device);
  if (!version) return fail(std::move(version.error()));
  if (*version >= 12) return adbext::grant_permissions(device, package, kBluetoothPermissions);
  return {};
}

Result<void> make_device_owner(const adb::DeviceHandle& device, std::string_view app_package) {
  const std::string package(app_package);
  auto first = adbext::set_device_owner(device, package, std::string(kReceiver));
  if (first) return {};
  const auto* owner = std::get_if<DeviceOwnerFailure>(&first.error().payload());
  if (owner == nullptr || owner->reason != DeviceOwnerFailure::Reason::AlreadyOwned) {
    // Any other refusal (accounts present, several users, ...) is shown, not hidden.
    return first;
  }
  // The owner is taken to be the app's development build: remove it and try once more.
  if (auto removed =
          adbext::remove_active_admin(device, package + ".dev", package + std::string(kReceiver));
      !removed) {
    return removed;
  }
  return adbext::set_device_owner(device, package, std::string(kReceiver));
}

Result<void> check_app_still_device_owner(const adb::DeviceHandle& device,
                                          std::string_view app_package) {
  auto owner = adbext::get_device_owner(device);
  if (!owner) return fail(std::move(owner.error()));
  if (!owner->has_value()) return fail(InstallerError::device_owner_not_the_app(""));
  if ((*owner)->package == app_package) return {};
  // The device's words, shown escaped.
  const std::string quoted = platform::debug_quote((*owner)->package + "/" + (*owner)->receiver);
  return fail(InstallerError::device_owner_not_the_app(quoted.substr(1, quoted.size() - 2)));
}

}  // namespace velmora::installer

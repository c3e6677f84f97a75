#include "adbext/output_rules.h"

#include "platform/text.h"

namespace velmora::adbext {
namespace {

constexpr std::string_view kAdminPrefix = "admin=ComponentInfo{";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string trimmed(std::string_view text) {
  return std::string(platform::trim(text));
}

// `text` without any `c`.
std::string without_char(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  for (const char k : text) {
    if (k != c) out += k;
  }
  return out;
}

// `text` with `part` removed until none is left, also where a removal joins a new one: each
// byte is appended and the tail dropped when it completes `part`. Linear for a short `part`.
std::string without_all(std::string_view text, std::string_view part) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (out.size() >= part.size() && std::string_view(out).ends_with(part)) {
      out.resize(out.size() - part.size());
    }
  }
  return out;
}

}  // namespace

bool package_listed(std::string_view output, std::string_view package) {
  return any_line(output, [package](std::string_view line) {
    const std::string_view entry = platform::trim(line);
    return entry.starts_with("package:") && entry.substr(8) == package;
  });
}

Result<void> judge_install_package(std::string_view output, std::string_view apk_path) {
  if (contains(output, "Success")) return {};
  return fail(InstallerError::pm_error("install_package", std::string(apk_path), trimmed(output)));
}

Result<void> judge_set_device_owner(std::string_view output) {
  if (contains(output, "device owner is already set")) {
    return fail(InstallerError::device_owner_already_owned());
  }
  if (contains(output, "Success")) return {};
  return fail(InstallerError::device_owner_unknown(trimmed(output)));
}

Result<void> judge_remove_active_admin(std::string_view output) {
  if (contains(output, "Success")) return {};
  return fail(InstallerError::device_owner_unknown(trimmed(output)));
}

Result<void> judge_grant(std::string_view output, std::string_view permission) {
  if (contains(output, "Unknown permission")) {
    return fail(InstallerError::permission_unknown(std::string(permission)));
  }
  if (contains(output, "not a changeable permission")) {
    return fail(InstallerError::permission_unchangeable(std::string(permission)));
  }
  return {};
}

std::optional<DeviceOwnerComponent> parse_device_owner(std::string_view dumpsys_output) {
  std::optional<std::string_view> admin_line;
  any_line(dumpsys_output, [&admin_line](std::string_view line) {
    const std::string_view entry = platform::trim(line);
    if (!entry.starts_with(kAdminPrefix)) return false;
    admin_line = entry;
    return true;
  });
  if (!admin_line) return std::nullopt;

  // Braces first, then the marker until none is left: the parts can then hold neither, so the
  // owner named back to the device reads back as the same owner.
  const std::string inner = without_all(without_char(*admin_line, '}'), kAdminPrefix);
  const std::size_t slash = inner.find('/');
  if (slash == std::string::npos || inner.find('/', slash + 1) != std::string::npos) {
    return std::nullopt;
  }
  return DeviceOwnerComponent{inner.substr(0, slash), inner.substr(slash + 1)};
}

Result<std::uint32_t> parse_android_version(std::string_view release) {
  std::string_view digits = release;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::size_t count = 0;
  while (count < digits.size() && digits[count] >= '0' && digits[count] <= '9') ++count;
  const auto value =
      count == 0 ? std::nullopt : platform::parse_unsigned(digits.substr(0, count), 0xFFFFFFFFu);
  if (!value) {
    return fail(
        adb::AdbError::protocol("the device reports an Android release that is not a "
                                "version number: " +
                                platform::debug_quote(release)));
  }
  return static_cast<std::uint32_t>(*value);
}

}  // namespace velmora::adbext

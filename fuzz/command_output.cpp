// What the device's commands print, judged by fixed rules: package listings, "pm install",
// "dpm" and "pm grant" output, the Android release, and the quoting of words sent back.
#include <cstdint>
#include <string>

#include "adbext/output_rules.h"
#include "fuzz_check.h"
#include "platform/shell_word.h"
#include "platform/text.h"

using namespace velmora;

namespace {

using fuzz::occurs;

// A model of package_listed: lines split here, the line feed's carriage return dropped.
bool listed_model(std::string_view output, std::string_view package) {
  const std::string entry = "package:" + std::string(package);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= output.size(); ++i) {
    if (i < output.size() && output[i] != '\n') continue;
    std::string_view line = output.substr(start, i - start);
    if (i < output.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (platform::trim(line) == entry) return true;
    start = i + 1;
  }
  return false;
}

// What a POSIX shell makes of one single-quoted word with '\'' escapes; nullopt when the text
// is not exactly one such word.
std::optional<std::string> shell_unquote(std::string_view word) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (quoted) {
      out += c;
    } else if (c == '\\' && i + 1 < word.size() && word[i + 1] == '\'') {
      out += '\'';
      ++i;
    } else {
      return std::nullopt;
    }
  }
  if (quoted) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = fuzz::as_text(data, size);
  // The device layer hands these rules its output with ill-formed UTF-8 replaced.
  const std::string output = platform::utf8_lossy(raw);

  const bool listed = adbext::package_listed(output, "com.android.webview");
  VELMORA_FUZZ_CHECK(listed == listed_model(output, "com.android.webview"));

  const bool success = occurs(output, "Success");
  const auto installed = adbext::judge_install_package(output, "/data/local/tmp/a.apk");
  VELMORA_FUZZ_CHECK(installed.has_value() == success);
  if (!installed) {
    VELMORA_FUZZ_CHECK(installed.error().kind() == ErrorKind::PmError);
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(installed.error().message()));
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(installed.error().diagnostic()));
    // As the final report and the diagnostic line show them.
    VELMORA_FUZZ_CHECK(fuzz::terminal_inert(
        platform::escape_for_display(installed.error().message(), platform::TextShape::Lines),
        true));
    VELMORA_FUZZ_CHECK(fuzz::terminal_inert(installed.error().diagnostic(), false));
  }

  const auto owner_set = adbext::judge_set_device_owner(output);
  const bool already = occurs(output, "device owner is already set");
  VELMORA_FUZZ_CHECK(owner_set.has_value() == (success && !already));
  if (!owner_set) {
    VELMORA_FUZZ_CHECK((owner_set.error().kind() == ErrorKind::DeviceOwner) &&
                       (owner_set.error().diagnostic() == "DeviceOwner(AlreadyOwned)") == already);
  }
  if (!owner_set) VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(owner_set.error().diagnostic()));

  const auto removed = adbext::judge_remove_active_admin(output);
  VELMORA_FUZZ_CHECK(removed.has_value() == success);

  const auto granted = adbext::judge_grant(output, "android.permission.CAMERA");
  const bool unknown = occurs(output, "Unknown permission");
  const bool unchangeable = occurs(output, "not a changeable permission");
  VELMORA_FUZZ_CHECK(granted.has_value() == !(unknown || unchangeable));
  if (!granted) {
    VELMORA_FUZZ_CHECK(granted.error().kind() == ErrorKind::PermissionError);
    // "Unknown permission" decides first.
    VELMORA_FUZZ_CHECK(granted.error().message() ==
                       (unknown ? "Unknown permission: android.permission.CAMERA"
                                : "Permission android.permission.CAMERA is not a changeable "
                                  "permission type"));
  }

  // getprop's answer, trimmed as the device layer does.
  const std::string_view release = platform::trim(output);
  const auto version = adbext::parse_android_version(release);
  if (version) {
    std::string_view digits = release;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    VELMORA_FUZZ_CHECK(!digits.empty() && digits[0] >= '0' && digits[0] <= '9');
  } else {
    VELMORA_FUZZ_CHECK(version.error().kind() == ErrorKind::AdbClient);
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(version.error().message()));
  }

  // Text the technician typed goes back to the device shell as one word, whatever it holds.
  const auto unquoted = shell_unquote(platform::quote_shell_word(raw));
  VELMORA_FUZZ_CHECK(unquoted && *unquoted == raw);
  return 0;
}

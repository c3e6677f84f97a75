// What the device's commands print, judged by fixed rules: package listings, "pm install",
// "dpm" and "pm grant" output, the Android release, and the quoting of words sent back.
#include <cstdint>
#include <string>

#include "adbext/output_rules.h"
#include "fuzz_check.h"
#include "platform/text.h"

using namespace velmora;

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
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
  if (listed) VELMORA_FUZZ_CHECK(contains(output, "package:com.android.webview"));

  const auto installed = adbext::judge_install_package(output, "/data/local/tmp/a.apk");
  VELMORA_FUZZ_CHECK(installed.has_value() == contains(output, "Success"));
  if (!installed) {
    VELMORA_FUZZ_CHECK(installed.error().kind() == ErrorKind::PmError);
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(installed.error().message()));
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(installed.error().diagnostic()));
  }

  const auto owner_set = adbext::judge_set_device_owner(output);
  VELMORA_FUZZ_CHECK(owner_set.has_value() == (contains(output, "Success") &&
                                               !contains(output, "device owner is already set")));
  if (!owner_set) VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(owner_set.error().diagnostic()));

  const auto removed = adbext::judge_remove_active_admin(output);
  VELMORA_FUZZ_CHECK(removed.has_value() == contains(output, "Success"));

  const auto granted = adbext::judge_grant(output, "android.permission.CAMERA");
  VELMORA_FUZZ_CHECK(granted.has_value() == !(contains(output, "Unknown permission") ||
                                              contains(output, "not a changeable permission")));
  if (!granted) VELMORA_FUZZ_CHECK(granted.error().kind() == ErrorKind::PermissionError);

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
  const auto unquoted = shell_unquote(adbext::quote_shell_word(raw));
  VELMORA_FUZZ_CHECK(unquoted && *unquoted == raw);
  return 0;
}

// Names the host hands over: locale names, TZ values, /etc/localtime targets, /etc/timezone
// contents, Windows time-zone key names, the UI language list, and the ADB server port.
#include <cstdint>
#include <string>

#include "adb/device_handle.h"
#include "fuzz_check.h"
#include "platform/host_facts_parse.h"
#include "platform/ui_language_list.h"
#include "platform/windows_zones.h"

using namespace velmora;

namespace {

void check_zone(const std::optional<std::string>& zone, std::size_t input_size) {
  if (!zone) return;
  VELMORA_FUZZ_CHECK(zone->size() <= input_size);
  VELMORA_FUZZ_CHECK(platform::is_zone_name(*zone));
  // A zone name is also a valid TZ value naming itself, unless it starts with a database folder.
  if (!zone->starts_with("posix/") && !zone->starts_with("right/")) {
    VELMORA_FUZZ_CHECK(platform::zone_from_tz_value(*zone) == *zone);
  }
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  if (const auto tag = platform::locale_to_bcp47(text)) {
    // language[-TERRITORY]: 2 to 8 letters, then 2 letters or 3 digits.
    VELMORA_FUZZ_CHECK(tag->size() <= size && tag->size() >= 2);
    const std::size_t dash = tag->find('-');
    const std::string_view language = std::string_view(*tag).substr(0, dash);
    VELMORA_FUZZ_CHECK(language.size() >= 2 && language.size() <= 8);
    for (char c : language) VELMORA_FUZZ_CHECK(c >= 'a' && c <= 'z');
    if (dash != std::string::npos) {
      const std::string_view territory = std::string_view(*tag).substr(dash + 1);
      VELMORA_FUZZ_CHECK(territory.size() == 2 || territory.size() == 3);
      for (char c : territory) VELMORA_FUZZ_CHECK(is_letter(c) || (c >= '0' && c <= '9'));
    }
  }

  const bool zone_name = platform::is_zone_name(text);
  if (zone_name) VELMORA_FUZZ_CHECK(text.find("//") == std::string_view::npos);
  check_zone(platform::zone_from_tz_value(text), size);
  check_zone(platform::zone_from_localtime_target(text), size);
  check_zone(platform::zone_from_timezone_file(text), size);

  if (const auto iana = platform::iana_from_windows_zone(text)) {
    VELMORA_FUZZ_CHECK(platform::is_zone_name(*iana));
  }

  if (const auto port = adb::parse_port(text)) {
    VELMORA_FUZZ_CHECK(*port >= 1 && size >= 1);
    for (char c : text) VELMORA_FUZZ_CHECK(c >= '0' && c <= '9');
  }

  // The same bytes as UTF-16 code units, as Windows hands the language list over.
  std::wstring units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
  }
  if (const auto language = platform::first_ui_language(units)) {
    VELMORA_FUZZ_CHECK(!language->empty());
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(*language));
    VELMORA_FUZZ_CHECK(language->size() <= 3 * units.size());
  }
  return 0;
}

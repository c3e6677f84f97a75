#include "adb/device_list.h"

#include <algorithm>
#include <array>

#include "platform/text.h"

namespace velmora::adb {
namespace {

// The states the ADB server reports for a transport.
constexpr std::array<std::string_view, 12> kKnownStates = {
    "device",   "offline", "unauthorized", "authorizing", "connecting", "bootloader",
    "recovery", "rescue",  "sideload",     "host",        "detached",   "unknown"};

// Its USB permission hint holds blanks and punctuation, so it cannot match the word rule.
constexpr std::string_view kNoPermissions = "no permissions";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

AdbError malformed(std::string_view line) {
  return AdbError::protocol("malformed line in the ADB server's device list: " +
                            platform::debug_quote(platform::utf8_lossy(line)));
}

}  // namespace

AdbResult<std::vector<DeviceEntry>> parse_device_list(std::string_view list) {
  std::vector<DeviceEntry> entries;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    const std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (line.empty()) break;

    const std::size_t tab = line.find('\t');
    if (tab == 0 || tab == std::string_view::npos) return tl::unexpected(malformed(line));
    const std::string_view serial = line.substr(0, tab);
    const std::string_view state = line.substr(tab + 1);
    if (std::any_of(serial.begin(), serial.end(), is_blank)) {
      return tl::unexpected(malformed(line));
    }
    if (state.starts_with(kNoPermissions)) {
      entries.push_back({std::string(serial), std::string(state)});
      continue;
    }
    if (state.empty() || !std::all_of(state.begin(), state.end(), is_word_char)) {
      return tl::unexpected(malformed(line));
    }
    if (std::find(kKnownStates.begin(), kKnownStates.end(), state) == kKnownStates.end()) {
      return tl::unexpected(AdbError::protocol(
          "unknown device state " + platform::debug_quote(platform::utf8_lossy(state)) +
          " for device " + platform::debug_quote(platform::utf8_lossy(serial))));
    }
    entries.push_back({std::string(serial), std::string(state)});
  }
  return entries;
}

AdbResult<std::string> single_serial(const std::vector<DeviceEntry>& entries) {
  if (entries.empty()) return tl::unexpected(AdbError::device_not_found("no device connected"));
  if (entries.size() > 1) {
    return tl::unexpected(AdbError::device_not_found("too many devices connected"));
  }
  return entries.front().serial;
}

AdbResult<std::string> named_serial(const std::vector<DeviceEntry>& entries,
                                    const std::string& serial) {
  for (const auto& entry : entries) {
    if (entry.serial == serial) return serial;
  }
  return tl::unexpected(
      AdbError::device_not_found("no device with serial " + serial + " connected"));
}

}  // namespace velmora::adb

#include "adb/device_list.h"

#include <algorithm>
#include <array>
#include <unordered_set>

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

AdbError unknown_state(std::string_view state, std::string_view serial) {
  return AdbError::protocol("unknown device state " +
                            platform::debug_quote(platform::utf8_lossy(state)) + " for device " +
                            platform::debug_quote(platform::utf8_lossy(serial)));
}

bool is_known_state(std::string_view state) {
  return std::find(kKnownStates.begin(), kKnownStates.end(), state) != kKnownStates.end();
}

bool is_port_char(char c) {
  return is_word_char(c) || c == '.' || c == '-' || c == ':';
}

constexpr std::string_view kUsbPrefix = "usb:";
constexpr std::string_view kTransportKey = " transport_id:";
// 19 digits always fit in 64 bits.
constexpr std::size_t kMaxIdDigits = 19;

// The number after the line's last " transport_id:" when it ends the line; nullopt when the line
// has none; 0 when it is there but not a whole number.
std::optional<std::uint64_t> trailing_transport_id(std::string_view line) {
  const std::size_t key = line.rfind(kTransportKey);
  if (key == std::string_view::npos) return std::nullopt;
  const std::string_view digits = line.substr(key + kTransportKey.size());
  if (digits.empty() || digits.size() > kMaxIdDigits) return 0;
  std::uint64_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return id;
}

// One line of the long list, or the error naming it.
AdbResult<DeviceEntry> parse_long_line(std::string_view line) {
  DeviceEntry entry;
  // The server pads the serial to 22 columns with blanks, then one blank before the state.
  const std::size_t serial_end = line.find(' ');
  if (serial_end == 0 || serial_end == std::string_view::npos) {
    return tl::unexpected(malformed(line));
  }
  const std::string_view serial = line.substr(0, serial_end);
  if (std::any_of(serial.begin(), serial.end(), is_blank)) return tl::unexpected(malformed(line));
  std::string_view rest = line.substr(serial_end);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));

  std::string_view state;
  if (rest.starts_with(kNoPermissions)) {
    // Its hint holds blanks and ends with the link in brackets.
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return tl::unexpected(malformed(line));
    state = rest.substr(0, close + 1);
  } else {
    state = rest.substr(0, rest.find(' '));
    if (state.empty() || !std::all_of(state.begin(), state.end(), is_word_char)) {
      return tl::unexpected(malformed(line));
    }
    if (!is_known_state(state)) return tl::unexpected(unknown_state(state, serial));
  }
  rest.remove_prefix(state.size());

  // The port comes straight after the state, before anything the display names itself, so no
  // product text can pose as one.
  if (rest.starts_with(" ") && rest.substr(1).starts_with(kUsbPrefix)) {
    std::string_view port = rest.substr(1 + kUsbPrefix.size());
    port = port.substr(0, port.find(' '));
    if (port.empty() || port.size() > kMaxPortBytes ||
        !std::all_of(port.begin(), port.end(), is_port_char)) {
      return tl::unexpected(malformed(line));
    }
    entry.port = std::string(port);
  }
  if (const auto id = trailing_transport_id(line)) {
    if (*id == 0) return tl::unexpected(malformed(line));
    entry.transport_id = *id;
  }
  entry.serial = std::string(serial);
  entry.state = std::string(state);
  return entry;
}

}  // namespace

AdbResult<std::vector<DeviceEntry>> parse_long_device_list(std::string_view list) {
  std::vector<DeviceEntry> entries;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    const std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (line.empty()) break;
    auto entry = parse_long_line(line);
    if (!entry) return tl::unexpected(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
  // A display whose product text holds a line feed could pose as another line: the line it
  // breaks loses its id, and the id it claims is another line's. A server that gives ids gives
  // every line one, once, so either means the list cannot be trusted.
  const bool any_id = std::any_of(entries.begin(), entries.end(),
                                  [](const DeviceEntry& entry) { return entry.transport_id; });
  std::unordered_set<std::uint64_t> ids;
  for (const auto& entry : entries) {
    if (any_id && !entry.transport_id) {
      return tl::unexpected(AdbError::protocol(
          "device " + platform::debug_quote(platform::utf8_lossy(entry.serial)) +
          " is listed without its transport id in the ADB server's device list"));
    }
    if (entry.transport_id && !ids.insert(*entry.transport_id).second) {
      return tl::unexpected(AdbError::protocol("transport id " +
                                               std::to_string(*entry.transport_id) +
                                               " listed twice in the ADB server's device list"));
    }
  }
  return entries;
}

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
    if (!is_known_state(state)) return tl::unexpected(unknown_state(state, serial));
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

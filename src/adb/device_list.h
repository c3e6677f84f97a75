// The ADB server's device list ("host:devices", and its long form "host:devices-l"): parsing and
// single-device selection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adb/adb_error.h"

namespace velmora::adb {

// One listed device: its serial and its state word ("device", "unauthorized", ...); from the
// long form also its USB port path and the server's transport id.
struct DeviceEntry {
  std::string serial;
  std::string state;
  // The USB port path without "usb:" ("1-1.2"); absent for a display on the network, or where
  // the server does not say (the short list, Windows).
  std::optional<std::string> port = {};
  // The server's number for this connection ("host:transport-id:N"); absent in the short list.
  std::optional<std::uint64_t> transport_id = {};
  bool operator==(const DeviceEntry&) const = default;
};

// The longest USB port path taken from a long listing.
inline constexpr std::size_t kMaxPortBytes = 64;

// Reads the list line by line up to the first empty line (or the end). Each line must be a
// serial of non-blank characters, a tab and a known state word (or a state beginning with "no
// permissions"); a malformed line or an unknown state is a Protocol error naming the line.
AdbResult<std::vector<DeviceEntry>> parse_device_list(std::string_view list);

// Reads the long list ("host:devices-l", "host:track-devices-l") in one pass: each line is the
// serial, blanks, the state (a known word, or the "no permissions ..." text up to its "]"), then
// optionally "usb:PATH" right after the state, then the display's own product, model and device
// words, and "transport_id:N" last. Only the serial, state, port and transport id are kept: the
// product words come from the display and may hold anything but a line feed. A malformed head,
// an unknown state, a port of other than letters, digits and ".-_:" or over kMaxPortBytes, a
// transport id that is not a whole number from 1 up, one listed twice, or a line without one
// among lines with one is a Protocol error. A list whose lines all lack "transport_id:" at their
// end (an older server) gives no ids.
AdbResult<std::vector<DeviceEntry>> parse_long_device_list(std::string_view list);

// Returns the serial of the one entry; DeviceNotFound "no device connected" for none and "too
// many devices connected" for several.
AdbResult<std::string> single_serial(const std::vector<DeviceEntry>& entries);

// Returns `serial` when an entry has exactly that serial, whatever its state and however many
// devices are listed; DeviceNotFound "no device with serial <serial> connected" otherwise.
AdbResult<std::string> named_serial(const std::vector<DeviceEntry>& entries,
                                    const std::string& serial);

}  // namespace velmora::adb

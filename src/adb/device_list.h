// The ADB server's device list ("host:devices"): parsing and single-device selection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adb/adb_error.h"

namespace velmora::adb {

// One listed device: its serial and its state word ("device", "unauthorized", ...).
struct DeviceEntry {
  std::string serial;
  std::string state;
  bool operator==(const DeviceEntry&) const = default;
};

// Reads the list line by line up to the first empty line (or the end). Each line must be a
// serial of non-blank characters, a tab and a known state word (or a state beginning with "no
// permissions"); a malformed line or an unknown state is a Protocol error naming the line.
AdbResult<std::vector<DeviceEntry>> parse_device_list(std::string_view list);

// Returns the serial of the one entry; DeviceNotFound "no device connected" for none and "too
// many devices connected" for several.
AdbResult<std::string> single_serial(const std::vector<DeviceEntry>& entries);

// Returns `serial` when an entry has exactly that serial, whatever its state and however many
// devices are listed; DeviceNotFound "no device with serial <serial> connected" otherwise.
AdbResult<std::string> named_serial(const std::vector<DeviceEntry>& entries,
                                    const std::string& serial);

}  // namespace velmora::adb

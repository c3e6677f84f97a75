// What the host says of a USB device by its port path ("1-1"), as the ADB server lists ports.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// A USB device as the host's USB tree shows it.
struct UsbPortFacts {
  unsigned bus = 0;  // the host controller's bus number
  // The speed of the device's link upstream in Mbit/s, as the host writes it ("480", "1.5").
  std::string speed_mbits;

  friend bool operator==(const UsbPortFacts&, const UsbPortFacts&) = default;
};

// Returns the facts of the device at `port` (on Linux, /sys/bus/usb/devices/PORT/busnum and
// speed); nullopt where the host says nothing: no such device, a port that is not a port path
// (only digits, '-' and '.' in it), files that do not hold a number, a bus number other than the
// port path's first number, or a host that keeps no such tree (Windows).
std::optional<UsbPortFacts> usb_port_facts(std::string_view port);

// usb_port_facts over the device folders under `devices` (Linux's /sys/bus/usb/devices).
std::optional<UsbPortFacts> usb_port_facts(std::string_view port,
                                           const std::filesystem::path& devices);

// The number a sysfs attribute file holds: decimal digits, at most one '.' between digits, then
// optionally a line feed; nullopt for anything else or over 16 bytes.
std::optional<std::string> sysfs_number(std::string_view content);

}  // namespace velmora::platform

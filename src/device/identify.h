// Identification of the connected device, its information block and the support rule.
#pragma once

#include <string>

#include "adb/device_handle.h"
#include "device/device_info.h"
#include "error/error.h"

namespace velmora::device {

// Reads serial, brand, model and Android release, in that order, with "getprop"; the first
// failing read ends it with that error (AdbClient), a read the device's shell reports as failed
// included (its text is in the error, never in a field).
Result<DeviceInfo> read_device_info(const adb::DeviceHandle& device);

// The device information block: marker line and four label rows, each value shown through
// platform::escape_for_display.
std::string device_info_block(const DeviceInfo& info, bool colors, bool emoji);

// Prints the device information block on standard output.
void print_device_info(const DeviceInfo& info);

// True when the vendor is exactly "rockchip" or "Philips" and the model contains "BDL".
bool is_supported(const DeviceInfo& info);

}  // namespace velmora::device

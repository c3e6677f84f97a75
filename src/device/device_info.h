// What identification reads from the device.
#pragma once

#include <string>

namespace velmora::device {

// The device's identity, each field the trimmed output of one property read.
struct DeviceInfo {
  std::string serial;           // ro.serialno
  std::string vendor;           // ro.product.brand
  std::string model;            // ro.product.model
  std::string android_version;  // ro.build.version.release

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

}  // namespace velmora::device

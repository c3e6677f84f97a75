// The tasks that make the device follow the host's language, clock and time zone.
#pragma once

#include "adb/device_handle.h"
#include "error/error.h"

namespace velmora::installer {

// Sets persist.sys.locale to the host's first preferred UI language, or "en-US".
Result<void> configure_language(const adb::DeviceHandle& device);

// Sets the device clock from the host clock, turns on network time with a manual zone, and
// sets the host's IANA time zone. Stops at the first error; what was sent stays applied.
Result<void> configure_time(const adb::DeviceHandle& device);

}  // namespace velmora::installer

// The connection stage: deploy the ADB tools, then wait with the technician's consent until
// exactly one device is listed.
#pragma once

#include <string>

#include "adb/device_handle.h"
#include "error.h"

namespace velmora::device {

// The block shown after a failed connection attempt (five lines, the last one empty).
std::string connection_failure_block(const InstallerError& error, bool colors);

// Returns the handle of the one connected device. Never returns an error: a failed deployment
// ends the process (status 1), a declined retry prints "Exiting installer..." and ends it with
// status 0, and a retry question that cannot be shown aborts the run (status 2).
adb::DeviceHandle connect_device();

}  // namespace velmora::device

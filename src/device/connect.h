// The connection stage: deploy the ADB tools, then wait with the technician's consent until
// exactly one device is listed.
#pragma once

#include <string>

#include "adb/device_handle.h"
#include "error.h"

namespace velmora::device {

// The block shown after a failed connection attempt (five lines, the last one empty).
std::string connection_failure_block(const InstallerError& error, bool colors);

// How the connection stage ended without a device. Its last output is already shown: "Failed to
// install ADB: <reason>" (status 1), "Exiting installer..." after a declined retry (status 0), or
// "Installation aborted: <reason>" when the retry question cannot be shown (status 2).
struct ConnectStop {
  int exit_status;
};

// Returns the handle of the one connected device, or how the stage ended without one.
tl::expected<adb::DeviceHandle, ConnectStop> connect_device();

}  // namespace velmora::device

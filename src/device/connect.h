// The connection stage: wait with the technician's consent until exactly one device is listed by
// the run's ADB server.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "adb/device_handle.h"
#include "adb/server_handle.h"
#include "error/error.h"
#include "error/exit_status.h"

namespace velmora::device {

// The block shown after a failed connection attempt (five lines, the last one empty).
std::string connection_failure_block(const InstallerError& error, bool colors);

// How the connection stage ended without a device. Its last output is already shown: the failure
// block of the last attempt of an unattended wait (status 1), "Exiting installer..." after a
// declined retry (status 0), or "Installation aborted: <reason>" when the retry question cannot be
// shown (status 2).
struct ConnectStop {
  int exit_status;
};

struct ConnectOptions {
  // The device to select among any number of listed devices; absent: exactly one must be listed.
  std::optional<std::string> serial = {};
  // Unattended: no retry question; attempts repeat for this long, then the failure block of the
  // last attempt is shown and the stage ends with kFailureStatus. Zero looks once.
  std::optional<std::chrono::seconds> unattended_wait = {};
};

// Selects the device through `server` (the run's, its tools deployed by the caller; each attempt
// starts the server, see ServerHandle::start). Returns the handle of the selected device, or how
// the stage ended without one.
tl::expected<adb::DeviceHandle, ConnectStop> connect_device(adb::ServerHandle& server,
                                                            const ConnectOptions& options = {});

}  // namespace velmora::device

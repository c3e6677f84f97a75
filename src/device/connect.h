// The connection stage: wait with the technician's consent until exactly one device is listed by
// the run's ADB server.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "adb/device_handle.h"
#include "adb/server_handle.h"
#include "error/error.h"

namespace velmora::device {

// The block shown after a failed connection attempt (five lines, the last one empty).
std::string connection_failure_block(const InstallerError& error, bool colors);

// How the connection stage ended without a device; its last output is already shown. The caller
// chooses the exit status.
enum class ConnectStop {
  NoDevice,        // an unattended wait ran out; the failure block of its last attempt is shown
  Declined,        // the technician declined a retry; "Exiting installer..." is shown
  QuestionFailed,  // the retry question could not be shown; "Installation aborted: <reason>"
};

struct ConnectOptions {
  // The device to select among any number of listed devices; absent: exactly one must be listed.
  std::optional<std::string> serial = {};
  // Unattended: no retry question; attempts repeat for this long, then the failure block of the
  // last attempt is shown and the stage ends with NoDevice. Zero looks once.
  std::optional<std::chrono::seconds> unattended_wait = {};
};

// Selects the device through `server` (the run's, its tools deployed by the caller; each attempt
// starts the server, see ServerHandle::start). Returns the handle of the selected device, or how
// the stage ended without one.
tl::expected<adb::DeviceHandle, ConnectStop> connect_device(adb::ServerHandle& server,
                                                            const ConnectOptions& options = {});

}  // namespace velmora::device

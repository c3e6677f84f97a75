// Waiting for one device to become ready: a display the server has just connected over the
// network is listed "offline" or "connecting" until its transport handshake is done.
#pragma once

#include <chrono>
#include <string>

#include "adb/adb_error.h"
#include "adb/device_handle.h"

namespace velmora::adb {

// Follows the server's device list until it lists `serial` in state "device", at most `limit`.
// Fails with TimedOut naming the serial and the state it was last listed in ("not listed" when
// absent), with the connection's system error or the server's FAIL text, or Protocol for a
// broken list. Starts no server.
AdbResult<void> wait_until_ready(const ServerAddress& server, const std::string& serial,
                                 std::chrono::milliseconds limit);

}  // namespace velmora::adb

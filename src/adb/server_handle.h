// The handle on the local ADB server: starts it when needed and selects the one device.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adb/adb_error.h"
#include "adb/connection.h"
#include "adb/device_handle.h"
#include "adb/device_list.h"

namespace velmora::adb {

// True when a server at `host` is one this machine starts itself: an IPv4 loopback address
// (first octet 127) or 0.0.0.0.
bool is_local_server_host(const std::string& host);

// Runs `tool_path` with "start-server" for a local address and waits at most the address's
// start_server limit; nothing for another address. Its status and a failure to launch are
// ignored (a connection then fails with a clear reason of its own); fails with TimedOut ("the
// ADB server does not answer ...") when the start does not end within the limit.
AdbResult<void> start_local_server(const ServerAddress& address, const std::string& tool_path);

// Asks the server once for its long device list ("host:devices-l"), with USB ports and
// transport ids. Fails with the connection's system error, TimedOut, the server's FAIL text or a
// Protocol error for a malformed list. Starts no server.
AdbResult<std::vector<DeviceEntry>> list_devices_long(const ServerAddress& address);

// Holds the server address, the ADB program's path and the connection of the last attempt.
// Creating it performs no I/O.
class ServerHandle {
 public:
  ServerHandle(ServerAddress address, std::string tool_path);

  // Starts the server as start_local_server does and returns how that went. The next
  // select_single_device takes this start as its own instead of starting the server again, so a
  // run that starts the server before its first selection waits for the start only once.
  AdbResult<void> start();

  // Starts the server for a local address (runs the tool with "start-server" and waits; a
  // launch failure is ignored; see start()), connects (replacing the connection of an earlier
  // attempt), asks "host:devices" and returns the handle of the only listed device, whatever its
  // state. Fails with the connection's system error, the server's FAIL text, a Protocol error for a
  // malformed list, DeviceNotFound for no or several devices, or TimedOut ("the ADB server
  // does not answer ...") when the start or a reply takes longer than the address's limits.
  // With `serial`, the device with that serial is selected among any number of devices
  // (DeviceNotFound when it is not listed).
  AdbResult<DeviceHandle> select_single_device(const std::optional<std::string>& serial = {});

  const ServerAddress& address() const { return address_; }

 private:
  ServerAddress address_;
  std::string tool_path_;
  std::optional<Connection> connection_;
  std::optional<AdbResult<void>> started_;  // a start() not yet taken by a selection
};

}  // namespace velmora::adb

// Where the ADB server listens, and the one device selected on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adb/limits.h"

namespace velmora::adb {

// The ADB server's TCP address (a numeric IP address and a port) and how long the server and
// the devices behind it may stay silent.
struct ServerAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 5037;
  Limits limits{};
};

// Returns 127.0.0.1 with the port from ANDROID_ADB_SERVER_PORT when that holds a port number
// (1..65535, decimal digits only), else with 5037; the limits from limits_from_environment.
ServerAddress default_server_address();

// Reads a port number (decimal digits only, 1..65535); nullopt for anything else.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Told of every operation on a device, for a log of what was sent and what came back: a shell
// command, a push or a streamed install each give one request(), the bytes the device sent back
// for it in any number of reply() calls, then one ended(). Called on the thread that runs the
// operation; the views are valid only during the call.
class DeviceObserver {
 public:
  virtual ~DeviceObserver() = default;
  // An operation starts: what is sent, as text ("shell: getprop ro.serialno").
  virtual void request(std::string_view what) = 0;
  // Bytes the device sent back for the current operation, as they came (untrusted).
  virtual void reply(std::string_view bytes) = 0;
  // The current operation ended: how ("exit status 0", "OKAY", "failed: <message>").
  virtual void ended(std::string_view how) = 0;
};

// The selected device. Holds no connection: every operation opens its own.
struct DeviceHandle {
  std::string serial;  // empty: whichever single device the server has ("host:transport-any")
  ServerAddress server;
  // The server's number for the device, when a long list gave it.
  std::optional<std::uint64_t> transport_id = {};
  // The USB port path the server listed it at (no "usb:"), for showing and recording only.
  std::optional<std::string> port = {};
  // True: every connection reaches the device through its transport id ("host:transport-id:N"),
  // so that two devices listed with one serial stay two (the fleet). False: by its serial, as
  // -s selects it, the id only recorded.
  bool by_transport_id = false;
  // Told of each shell command, push and install on this handle (copies share it); may be null.
  std::shared_ptr<DeviceObserver> observer = {};
};

}  // namespace velmora::adb

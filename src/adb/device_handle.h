// Where the ADB server listens, and the one device selected on it.
#pragma once

#include <cstdint>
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
};

}  // namespace velmora::adb

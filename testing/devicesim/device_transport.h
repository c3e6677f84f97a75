// Front end 2: the device side of ADB's transport protocol on 127.0.0.1, so that a real ADB
// server attaches a simulated display with "adb connect 127.0.0.1:PORT". Each stream the server
// opens is served by the same session code as front end 1 (reached through an in-process
// loopback connection), so both front ends answer every service alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devicesim/simulator.h"

namespace devicesim {

struct DeviceTransportOptions {
  // The simulator's device this transport carries; empty means the first listed device.
  std::string serial;
  // Benchmark mode: file data pushed with "sync:" and packages streamed to the install command
  // are counted and dropped instead of stored, and every push and install succeeds.
  bool count_only = false;
};

class DeviceTransportServer {
 public:
  // Listens on 127.0.0.1:port (0 picks a free port) and serves on its own thread. When the port
  // cannot be bound or the device does not exist, port() is 0 and error() says why. The
  // simulator must outlive the server.
  explicit DeviceTransportServer(Simulator& simulator, std::uint16_t port = 0,
                                 DeviceTransportOptions options = {});
  // Stops listening, drops every connection and joins the server thread.
  ~DeviceTransportServer();
  DeviceTransportServer(const DeviceTransportServer&) = delete;
  DeviceTransportServer& operator=(const DeviceTransportServer&) = delete;

  // The bound port, or 0 when listening failed.
  std::uint16_t port() const;
  // Why listening failed; empty otherwise.
  const std::string& error() const;
  // The serial of the simulated device behind this transport (not the serial the ADB server
  // lists, which is "127.0.0.1:PORT").
  const std::string& device_serial() const;
  // In count-only mode: the file and package bytes received and dropped so far.
  std::uint64_t counted_bytes() const;
  // Closes every transport connection, as pulling the cable would; the server marks the device
  // offline and reconnects by itself later (adb 29 retries about every 10 seconds).
  void drop_connections();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devicesim

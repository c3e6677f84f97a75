// Front end 1: the local ADB server's host protocol on 127.0.0.1, answering as Debian's adb
// 29.0.6 server does, with the simulator's devices behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devicesim/simulator.h"

namespace devicesim {

class HostServer {
 public:
  // Listens on 127.0.0.1:port (0 picks a free port) and serves on its own thread. When the port
  // cannot be bound, port() is 0 and error() says why. The simulator must outlive the server.
  explicit HostServer(Simulator& simulator, std::uint16_t port = 0);
  // Stops listening, drops every open connection and joins the server thread.
  ~HostServer();
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  // The bound port, or 0 when listening failed.
  std::uint16_t port() const;
  // Why listening failed; empty otherwise.
  const std::string& error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devicesim

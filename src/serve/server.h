// The station's read-only web server: its own thread, its own limits, fed by snapshots of the
// station, so nothing a browser or a script does makes a display wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "serve/serve_config.h"
#include "serve/station_view.h"

namespace velmora::serve {

class Server {
 public:
  // Checks `config` (check_config), binds its address and starts serving on a thread of its
  // own. `view`, which must outlive the server, is asked for a snapshot once per request and once
  // a tick while a page watches. Fails naming the address when it cannot be bound (in use, not
  // this machine's).
  static ServeResult<std::unique_ptr<Server>> start(const ServeConfig& config,
                                                    const StationView& view);
  // Stops (stop()).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Closes the port and every connection and ends the server's thread; returns once it has
  // ended. Idempotent; any thread but the server's own.
  void stop();

  // The port listened on (the one chosen when the config asked for 0).
  std::uint16_t port() const;
  // Connections open now, and live pages (/events streams) among them.
  std::size_t open_connections() const;
  std::size_t viewers() const;

  struct Impl;  // the sockets and the thread (server.cpp)

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::serve

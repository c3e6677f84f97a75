// One client connection to the simulated ADB server, from the first request to the close.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "devicesim/simulator.h"

namespace devicesim {

// Serves host requests and, after a transport is chosen, one device service; ends when the
// client closes, the service is done, or a fault drops the connection.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, Simulator& simulator);

}  // namespace devicesim

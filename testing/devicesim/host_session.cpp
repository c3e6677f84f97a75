#include "devicesim/host_session.h"

#include "devicesim/host_connection.h"
#include "devicesim/host_services.h"

namespace devicesim {
namespace {

using asio::awaitable;

awaitable<void> device_service(HostConnection& connection, const std::string& request) {
  std::string error;
  auto device = connection.transport()
                    ? connection.transport()
                    : resolve_device(connection.simulator(), std::nullopt, error);
  if (!device) {
    co_await connection.fail(error);
    co_return;
  }
  if (request.starts_with("shell"))
    co_return co_await serve_shell(connection, *device, request.substr(5));
  if (request.starts_with("exec:"))
    co_return co_await serve_exec(connection, *device, request.substr(5));
  if (request == "sync:") co_return co_await serve_sync(connection, *device);
  co_await connection.fail("closed");
}

awaitable<void> run(HostConnection& connection) {
  Simulator& sim = connection.simulator();
  for (;;) {
    auto request = co_await connection.read_request();
    if (!request) co_return;
    sim.record_request(*request);
    if (auto budget = sim.take_drop(*request)) connection.limit_writes(*budget);
    if (auto message = sim.take_fail(*request)) {
      co_await connection.fail(*message);
      co_return co_await connection.finish();
    }
    if (request->starts_with("host")) {
      if (!co_await serve_host_request(connection, *request))
        co_return co_await connection.finish();
      continue;
    }
    co_await device_service(connection, *request);
    co_return co_await connection.finish();
  }
}

}  // namespace

awaitable<void> serve_connection(asio::ip::tcp::socket socket, Simulator& simulator) {
  HostConnection connection(std::move(socket), simulator);
  co_await run(connection);
}

}  // namespace devicesim

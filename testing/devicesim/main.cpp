// velmora-devicesim: a simulated display behind a simulated local ADB server.
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include "devicesim/cli.h"
#include "devicesim/device_transport.h"
#include "devicesim/host_server.h"
#include "devicesim/simulator.h"
#include "devicesim/state_json.h"
#include "platform/console.h"

namespace {

using velmora::platform::Stream;
using velmora::platform::write;

int run(const std::vector<std::string>& args) {
  auto options = devicesim::parse_cli(args);
  if (!options) {
    write(Stream::Err, "velmora-devicesim: " + options.error() + "\n");
    return 2;
  }
  if (options->help) {
    write(Stream::Out, devicesim::cli_help());
    return 0;
  }
  if (!options->adb_server_port && !options->device_port) {
    write(Stream::Err,
          "velmora-devicesim: nothing to serve; give --adb-server-port PORT or --device-port "
          "PORT\n");
    return 2;
  }
  devicesim::Simulator simulator(options->scenario);
  {
    asio::io_context signals_io;
    asio::signal_set signals(signals_io, SIGINT, SIGTERM);
    signals.async_wait([](std::error_code, int) {});
    std::unique_ptr<devicesim::HostServer> server;
    std::unique_ptr<devicesim::DeviceTransportServer> transport;
    if (options->adb_server_port) {
      server = std::make_unique<devicesim::HostServer>(simulator, *options->adb_server_port);
      if (server->port() == 0) {
        write(Stream::Err, "velmora-devicesim: " + server->error() + "\n");
        return 1;
      }
    }
    if (options->device_port) {
      transport = std::make_unique<devicesim::DeviceTransportServer>(
          simulator, *options->device_port,
          devicesim::DeviceTransportOptions{.serial = {}, .count_only = options->count_only});
      if (transport->port() == 0) {
        write(Stream::Err, "velmora-devicesim: " + transport->error() + "\n");
        return 1;
      }
    }
    if (server) write(Stream::Out, "port=" + std::to_string(server->port()) + "\n");
    if (transport) write(Stream::Out, "device_port=" + std::to_string(transport->port()) + "\n");
    signals_io.run();
    if (transport && options->count_only)
      write(Stream::Out, "counted_bytes=" + std::to_string(transport->counted_bytes()) + "\n");
  }
  if (options->state_out) {
    std::ofstream out(*options->state_out, std::ios::binary | std::ios::trunc);
    out << devicesim::simulator_to_json(simulator).dump(2) << "\n";
    if (!out) {
      write(Stream::Err, "velmora-devicesim: cannot write " + *options->state_out + "\n");
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run(std::vector<std::string>(argv + 1, argv + argc));
}

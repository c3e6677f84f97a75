// velmora-devicesim: a simulated display behind a simulated local ADB server.
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <asio.hpp>

#include "devicesim/cli.h"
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
  if (!options->adb_server_port) {
    write(Stream::Err, "velmora-devicesim: nothing to serve; give --adb-server-port PORT\n");
    return 2;
  }
  devicesim::Simulator simulator(options->scenario);
  {
    devicesim::HostServer server(simulator, *options->adb_server_port);
    if (server.port() == 0) {
      write(Stream::Err, "velmora-devicesim: " + server.error() + "\n");
      return 1;
    }
    asio::io_context signals_io;
    asio::signal_set signals(signals_io, SIGINT, SIGTERM);
    signals.async_wait([](std::error_code, int) {});
    write(Stream::Out, "port=" + std::to_string(server.port()) + "\n");
    signals_io.run();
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

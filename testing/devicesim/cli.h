// The simulator program's command line: a scenario file and flags that adjust it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "devicesim/scenario.h"

namespace devicesim {

struct CliOptions {
  bool help = false;
  std::optional<std::uint16_t> adb_server_port;  // front end 1; 0 picks a free port
  std::optional<std::uint16_t> device_port;      // front end 2; 0 picks a free port
  bool count_only = false;                       // front end 2 counts pushed/installed bytes
  Scenario scenario;
  std::optional<std::string> state_out;  // where to write the final state on exit
};

// Parses the arguments after the program name: loads --scenario first, then applies every
// flag in order (device flags act on the first device). Fails with a message for the user.
tl::expected<CliOptions, std::string> parse_cli(const std::vector<std::string>& args);

// The --help text.
std::string cli_help();

}  // namespace devicesim

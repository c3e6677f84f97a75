// The device's shell: splits a command line as mksh does and runs the device tools the
// installer uses against a DeviceModel, with their output on the stream Android uses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devicesim/device_model.h"

namespace devicesim {

inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// One piece of output on one stream, in the order the command wrote it.
struct OutputChunk {
  int stream;  // kStdout or kStderr
  std::string data;
};

struct ShellResult {
  std::vector<OutputChunk> chunks;
  int exit_status = 0;

  std::string out() const;     // everything on standard output
  std::string err() const;     // everything on standard error
  std::string merged() const;  // both, in arrival order
};

// Runs the command line as "/system/bin/sh -c LINE" would, with `input` as standard input.
// Every simple command that runs is appended to the device's command log.
ShellResult run_shell(DeviceModel& device, std::string_view line, std::string input = {});

// For a streamed install ("cmd package install -S N" and its quoted forms): N, the bytes the
// command reads from its input before it answers. nullopt for any other command line.
std::optional<std::size_t> streamed_install_size(std::string_view line);

}  // namespace devicesim

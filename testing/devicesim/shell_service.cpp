/*
 * Serves the shell service of a simulated device. serve_shell reads the protocol version and
 * terminal mode from the request, refuses what it cannot parse or the device does not support, and
 * accepts the rest. An empty command goes to the interactive shell; any other runs on the device,
 * gets the configured noise put in front of its output, and is answered as plain bytes or as
 * version-2 packets.
 */
#include "devicesim/host_services.h"

#include "devicesim/shell.h"
#include "devicesim/wire.h"

namespace devicesim {
namespace {

using asio::awaitable;

constexpr std::size_t kShellPacketMax = 64 * 1024;

}  // namespace

// The noise is inserted as one block, so the rules keep their order and the command's own chunks
// and exit status stay as they were.
ShellResult with_noise(const Simulator& simulator, std::string_view command_line,
                       ShellResult result) {
  std::vector<OutputChunk> noise;
  for (const NoiseRule& rule : simulator.noise_for(command_line)) {
    std::string data;
    data.reserve(rule.text.size() * rule.repeat + rule.tail.size());
    for (std::size_t i = 0; i < rule.repeat; ++i) data += rule.text;
    data += rule.tail;
    noise.push_back({rule.stream == kStderr ? kStderr : kStdout, std::move(data)});
  }
  result.chunks.insert(result.chunks.begin(), std::make_move_iterator(noise.begin()),
                       std::make_move_iterator(noise.end()));
  return result;
}

// An id byte, a four-byte length and the data: "hi" on stream 1 takes 7 bytes.
std::string shell_packet(int id, std::string_view data) {
  return std::string(1, static_cast<char>(id)) + le32(static_cast<std::uint32_t>(data.size())) +
         std::string(data);
}

awaitable<void> serve_shell(HostConnection& connection, SimDevice& device,
                            const std::string& rest) {
  bool v2 = false;
  bool pty = true;  // adbd's default for a shell without a command
  std::string command;
  if (rest.starts_with(":")) {
    command = rest.substr(1);
  } else if (rest.starts_with(",")) {
    // The first colon ends the arguments, so later ones belong to the command. ",v2,raw:ls" gives
    // version 2, no terminal and the command "ls".
    const auto colon = rest.find(':');
    if (colon == std::string::npos) {
      co_await connection.fail("closed");
      co_return;
    }
    std::string_view args(rest.data() + 1, colon - 1);
    while (!args.empty()) {
      const auto comma = args.find(',');
      const std::string_view arg = args.substr(0, comma);
      if (arg == "v2") v2 = true;
      if (arg == "raw") pty = false;
      if (arg == "pty") pty = true;
      args = comma == std::string_view::npos ? std::string_view() : args.substr(comma + 1);
    }
    command = rest.substr(colon + 1);
  } else {
    co_await connection.fail("closed");
    co_return;
  }
  if (v2 && device.features().find("shell_v2") == std::string::npos) {
    // A device without the version-2 shell does not know the service.
    co_await connection.fail("closed");
    co_return;
  }
  if (!co_await connection.okay()) co_return;
  if (command.empty()) co_return co_await serve_interactive_shell(connection, device, v2, pty);
  const ShellResult result =
      with_noise(connection.simulator(), command, co_await run_shell_paced(device, command));
  // Without version 2 there are no packets: both streams arrive mixed and the exit status is not
  // sent.
  if (!v2) {
    co_await connection.write(result.merged());
    co_return;
  }
  for (const OutputChunk& chunk : result.chunks) {
    for (std::size_t at = 0; at < chunk.data.size(); at += kShellPacketMax) {
      if (!co_await connection.write(
              shell_packet(chunk.stream, std::string_view(chunk.data).substr(at, kShellPacketMax))))
        co_return;
    }
  }
  if (connection.simulator().bad_shell_channel()) {
    if (!co_await connection.write(shell_packet(7, "?"))) co_return;
  }
  // Packet id 3 ends the answer with the status in a single byte, so 257 would arrive as 1.
  co_await connection.write(
      shell_packet(3, std::string(1, static_cast<char>(result.exit_status & 0xff))));
}

}  // namespace devicesim

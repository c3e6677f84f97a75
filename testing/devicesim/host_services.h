// The services of the simulated ADB server, each over one HostConnection: host requests
// (host_requests.cpp), the shell with a command (shell_service.cpp) and without one
// (interactive_shell.cpp), exec (exec_service.cpp) and sync (sync_service.cpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "devicesim/host_connection.h"
#include "devicesim/shell.h"
#include "devicesim/simulator.h"

namespace devicesim {

// The device a request names (or the only one); null with the real server's error text when
// it is missing, ambiguous or not in the "device" state.
std::shared_ptr<SimDevice> resolve_device(Simulator& simulator,
                                          const std::optional<std::string>& serial,
                                          std::string& error);

// Answers one "host..." request; true when the connection stays open for another request
// (after a transport was chosen, or while tracking devices).
asio::awaitable<bool> serve_host_request(HostConnection& connection, const std::string& request);

// "shell:CMD" or "shell,ARGS:CMD" (`rest` is what follows "shell"): the legacy shell's merged
// output, or the version-2 shell's packets and exit status; without a command, an interactive
// shell.
asio::awaitable<void> serve_shell(HostConnection& connection, SimDevice& device,
                                  const std::string& rest);

// A shell without a command: one command line per input line until "exit" or the end of the
// input; with a terminal (`pty`) the device echoes, prompts and turns "\n" into "\r\n".
asio::awaitable<void> serve_interactive_shell(HostConnection& connection, SimDevice& device,
                                              bool v2, bool pty);

// `result` with the noise the simulator's rules give `command_line` written first.
ShellResult with_noise(const Simulator& simulator, std::string_view command_line,
                       ShellResult result);

// One version-2 shell packet: stream id, little-endian length, data.
std::string shell_packet(int id, std::string_view data);

// "exec:CMD": the command's merged output; a streamed install first reads the package.
asio::awaitable<void> serve_exec(HostConnection& connection, SimDevice& device,
                                 const std::string& command);

// Counts a transfer to `device` as under way while it lives (Simulator::transfer_peaks).
class TransferWatch {
 public:
  TransferWatch(Simulator& simulator, const SimDevice& device)
      : simulator_(simulator), device_(device) {
    simulator_.transfer_began(device_);
  }
  ~TransferWatch() { simulator_.transfer_ended(device_); }
  TransferWatch(const TransferWatch&) = delete;
  TransferWatch& operator=(const TransferWatch&) = delete;

 private:
  Simulator& simulator_;
  const SimDevice& device_;
};

// Returns once `bytes` have passed the device's cable (at once without a link model).
asio::awaitable<void> pass_link(SimDevice& device, std::uint64_t bytes);

// Runs `command` on the device's shell, then waits the display's install time for the package
// bytes the command installed before handing its result back.
asio::awaitable<ShellResult> run_shell_paced(SimDevice& device, const std::string& command,
                                             std::string input = {});

// "sync:": STAT, STA2, LST2, LIST, RECV and SEND requests until QUIT.
asio::awaitable<void> serve_sync(HostConnection& connection, SimDevice& device);

}  // namespace devicesim

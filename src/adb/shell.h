// Shell commands on the device: feature query, request text, the version-2 packet stream.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "adb/adb_error.h"
#include "adb/device_handle.h"

namespace velmora::adb {

// Receives a piece of a command's output; the view is valid only during the call.
using Collector = std::function<void(std::string_view)>;

// Where a command's output goes. Standard error goes to `error`, or to `output` when `error`
// is empty; data for an empty collector is dropped.
struct ShellCollectors {
  Collector output;
  Collector error;
};

// The device features the shell request depends on.
struct DeviceFeatures {
  bool shell_v2 = false;
  bool cmd = false;
  // The version-2 shell protocol is used when either feature is present.
  bool use_shell_v2() const { return shell_v2 || cmd; }
};

// Reads the comma-separated "host:features" answer; unknown entries are ignored.
DeviceFeatures parse_features(std::string_view list);

// True when `term` is a plain terminal name that may go into the service text: at most 64 bytes
// of ASCII letters, digits, '-', '_', '.' and '+' (empty included). Anything else could end the
// option list early or reach the device's shell, so it is left out.
bool is_plain_terminal_name(std::string_view term);

// Returns the service text for `command`: "shell,v2[,TERM=<term>],raw:<command>" for the
// version-2 protocol (TERM only when it is a plain terminal name), "shell:<command>" otherwise.
std::string shell_service(std::string_view command, const DeviceFeatures& features,
                          const std::optional<std::string>& term);

// Splits a version-2 shell stream into its packets as bytes arrive, in pieces of any size.
// Forwards payloads to the collectors as they come, without holding whole packets.
class ShellV2Decoder {
 public:
  // The collectors must outlive the decoder.
  explicit ShellV2Decoder(const ShellCollectors& collectors) : collectors_(collectors) {}

  // Consumes the next bytes. Fails with Protocol "Invalid channel" for an unknown stream id
  // and for an exit packet longer than one byte; the decoder is unusable afterwards.
  AdbResult<void> feed(std::string_view bytes);
  // Called at the end of the stream; fails with Protocol when it ends inside a packet or before
  // the exit packet (the connection to the device was lost).
  AdbResult<void> finish() const;
  // The exit status, once its packet has arrived.
  std::optional<std::uint8_t> exit_status() const { return exit_status_; }

 private:
  void deliver(std::string_view payload) const;

  enum class State { Header, Payload, ExitByte };

  const ShellCollectors& collectors_;
  State state_ = State::Header;
  char header_[5] = {};
  std::size_t header_size_ = 0;
  std::uint8_t channel_ = 0;
  std::uint32_t remaining_ = 0;  // payload bytes of the current packet still to come
  std::optional<std::uint8_t> exit_status_;
  bool exited_ = false;  // an exit packet arrived, empty or not
};

// Runs `command` on the device: selects it and asks "host:features" on one connection (a
// failure of that request means the legacy protocol), then selects it again on a new
// connection and sends the shell request, with TERM from the environment when it is valid
// text. Returns when the device closes the stream. Fails with the connection's system error,
// the server's FAIL text, Protocol for a broken stream (with the version-2 protocol, one that
// ends without an exit packet), or TimedOut when the device stays silent beyond the handle's
// device limit. The exit status is not examined.
AdbResult<void> run_shell(const DeviceHandle& device, std::string_view command,
                          const ShellCollectors& collectors);

// The most output a captured command may give: far above any real reply (a full "dumpsys
// device_policy" is a few hundred KiB), far below what could exhaust a host's memory.
inline constexpr std::size_t kMaxCapturedOutput = 16u << 20;

// A captured command's output, and its exit status when the shell protocol carries one (the
// version-2 protocol does, the legacy one does not).
struct CapturedOutput {
  std::string bytes;
  std::optional<std::uint8_t> exit_status;
};

// Runs `command` with stdout and stderr captured together, in arrival order, as raw bytes. Fails
// as run_shell does, and with Protocol when the output passes `limit` bytes: the connection is
// then closed, which ends the command on the device.
AdbResult<CapturedOutput> run_shell_captured(const DeviceHandle& device, std::string_view command,
                                             std::size_t limit = kMaxCapturedOutput);

}  // namespace velmora::adb

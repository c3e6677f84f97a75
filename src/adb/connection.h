// One blocking TCP connection to the ADB server, with the host protocol's request framing.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "adb/adb_error.h"
#include "adb/device_handle.h"

namespace velmora::adb {

// Owns its socket and closes it on destruction. Movable, not copyable. Every call blocks until
// it is done, the peer closes, or the peer stays silent (no byte moves) beyond the connection's
// limit: the call then fails with TimedOut naming the server or the device, and the socket is
// closed.
class Connection {
 public:
  // Opens a TCP connection to `address` with no-delay on; connecting and every later call wait
  // at most address.limits.server for the server. Fails with the system's connection error
  // (AdbError::from_io), TimedOut, or Local when the host is not a numeric IP address.
  static AdbResult<Connection> open(const ServerAddress& address);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Sends `service` with its length prefix in one write and reads the status: OKAY gives
  // success, FAIL gives RequestFailed with the server's text; anything else is Protocol.
  AdbResult<void> request(std::string_view service);

  // Reads the status word: OKAY, or FAIL with a length-prefixed message (RequestFailed).
  AdbResult<void> read_status();

  // Reads four hex digits of length and that many bytes.
  AdbResult<std::string> read_length_prefixed();

  // Reads exactly `size` bytes; a close before that is Protocol, naming `what` was read.
  AdbResult<void> read_exact(char* buffer, std::size_t size, std::string_view what);

  // Reads whatever is available, at most `size` bytes, blocking for at least one; 0 means the
  // peer closed the connection.
  AdbResult<std::size_t> read_some(char* buffer, std::size_t size);

  // Writes all of `bytes` with one write call.
  AdbResult<void> write(std::string_view bytes);

  // From now on the device behind the server answers: a call on which no byte moves for
  // `limit` fails with TimedOut naming the device.
  void wait_for_device(std::chrono::milliseconds limit);

  // From now on the server may take up to `limit` for each reply: for a request it carries out
  // before it answers (connecting to a display over the network).
  void wait_for_server(std::chrono::milliseconds limit);

  // Closes the socket now, ignoring errors.
  void close();

  // From now on calls wait as long as it takes (a connection that follows the server's news).
  void wait_without_limit();

  // Shuts the socket down in both directions, ignoring errors. Unlike the other calls it may run
  // on another thread while a read waits: that read, or else the next one, then ends as if the
  // peer had closed. The connection must outlive the call.
  void interrupt();

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Opens a connection to the handle's server and selects its device: "host:transport-id:<id>"
// when the handle is to be reached by its transport id, else "host:transport:<serial>", or
// "host:transport-any" for an empty serial. The connection then waits on the device, up to the
// handle's device limit.
AdbResult<Connection> connect_to_device(const DeviceHandle& device);

}  // namespace velmora::adb

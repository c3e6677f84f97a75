// The displays one run reaches over the network: connecting their addresses (several at once),
// remembering which of them this run connected, trying them again in a station, and letting go
// of exactly those at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adb/device_handle.h"
#include "adb/device_list.h"
#include "adb/network_connect.h"

namespace velmora::device {

// How often a station tries again the addresses whose display the server does not list: a
// display that rebooted is back within about this long, and a display that is off costs one
// refused connection per interval.
inline constexpr std::chrono::seconds kReconnectInterval{10};

// At most this many connect requests wait on the server at once.
inline constexpr std::size_t kParallelConnects = 16;

// One address's connect request: the server's judged reply, or why the request itself failed
// (server unreachable, the time limit).
struct AddressAttempt {
  std::string address;  // "HOST:PORT", as asked
  adb::AdbResult<adb::ConnectReply> reply;

  // True when the server lists the display now (connected by this request or before it).
  bool reached() const;
};

// The line a run shows for an attempt: "ADDRESS: connected", "ADDRESS: already connected",
// "ADDRESS: failed: <the server's text>" or "ADDRESS: failed: <the error's message>". The
// server's text is escaped already; an error message is put on one line.
std::string describe_attempt(const AddressAttempt& attempt);

// Thread-safe.
class NetworkDisplays {
 public:
  explicit NetworkDisplays(adb::ServerAddress server) : server_(std::move(server)) {}

  // Asks the server to connect each address, kParallelConnects at a time, each under the
  // server's network_connect limit, and returns the attempts in the order of `addresses`. A
  // display the server answers "connected" for is this run's from then on.
  std::vector<AddressAttempt> connect(const std::vector<std::string>& addresses);

  // The addresses whose display `entries` (the server's device list) does not hold at all.
  // Listed in any state counts as held: the server retries an offline display by itself.
  static std::vector<std::string> unlisted(const std::vector<std::string>& addresses,
                                           const std::vector<adb::DeviceEntry>& entries);

  // The serials of the displays this run connected, in the order they were connected.
  std::vector<std::string> connected_by_this_run() const;

  // Disconnects every display this run connected, and no other (those that were connected before
  // the run stay); returns one line per display: "SERIAL: disconnected" or "SERIAL: <why not>".
  std::vector<std::string> disconnect_ours();

  const adb::ServerAddress& server() const { return server_; }

 private:
  const adb::ServerAddress server_;
  mutable std::mutex mutex_;
  std::vector<std::string> ours_;
};

// A station's retries: every `interval` a thread reads the server's device list and connects the
// addresses it does not hold. `on_change` gets every attempt that connected a display and every
// other attempt whose line differs from the last one shown for that address (so a display that
// stays off is told once, not every interval); it is called on the retry thread.
class Reconnector {
 public:
  using OnChange = std::function<void(const AddressAttempt&)>;

  // Starts the thread; the first round runs after one interval (the run connected the addresses
  // just before). `displays` must outlive the reconnector.
  Reconnector(NetworkDisplays& displays, std::vector<std::string> addresses,
              std::chrono::milliseconds interval, OnChange on_change);
  // stop().
  ~Reconnector();
  Reconnector(const Reconnector&) = delete;
  Reconnector& operator=(const Reconnector&) = delete;

  // Tells `attempt`'s line as shown already (the run's first connect, printed by the caller).
  void shown(const AddressAttempt& attempt);
  // Ends the thread, waiting for a round under way (at most one connect limit).
  void stop();

 private:
  void run();
  void round();

  NetworkDisplays& displays_;
  const std::vector<std::string> addresses_;
  const std::chrono::milliseconds interval_;
  const OnChange on_change_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, std::string> last_line_;  // address -> the line last shown
  std::thread thread_;
};

}  // namespace velmora::device

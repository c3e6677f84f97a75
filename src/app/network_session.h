// The displays one run reaches over the network, from the run's first connect to letting go of
// those it connected, whichever way the run ends.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "adb/device_handle.h"
#include "args/network_address.h"
#include "device/network_displays.h"

namespace velmora::app {

// How long a display just connected may take to be listed ready before the run goes on and lets
// the device selection say what is wrong with it.
inline constexpr std::chrono::seconds kNetworkReadyLimit{20};

// Thread-safe.
class NetworkSession {
 public:
  // Nothing is connected yet; the server at `server` must be running before connect().
  NetworkSession(adb::ServerAddress server, const std::vector<args::NetworkAddress>& addresses);
  // finish().
  ~NetworkSession();
  NetworkSession(const NetworkSession&) = delete;
  NetworkSession& operator=(const NetworkSession&) = delete;

  // Asks the server to connect every address (several at once) and prints one line per address
  // on standard output, then waits, at most kNetworkReadyLimit in all, until the server lists the
  // displays reached as ready. Returns the attempts in the order of the addresses.
  std::vector<device::AddressAttempt> connect();

  // The addresses as the server is asked for them ("HOST:PORT").
  const std::vector<std::string>& addresses() const { return addresses_; }
  // True when connect() could not reach every address.
  bool any_failed() const;
  // The address of each display, by the serial the server lists it under (the address itself
  // until a reply names another).
  std::map<std::string, std::string> serial_addresses() const;
  device::NetworkDisplays& displays() { return displays_; }

  // Disconnects the displays this run connected (not those connected before it) and prints one
  // line each on standard output; only the first call does anything.
  void finish();

 private:
  device::NetworkDisplays displays_;
  const std::vector<std::string> addresses_;
  mutable std::mutex mutex_;
  bool any_failed_ = false;
  bool finished_ = false;
  std::map<std::string, std::string> serial_addresses_;
};

}  // namespace velmora::app

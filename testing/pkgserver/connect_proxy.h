// A minimal HTTP CONNECT proxy on 127.0.0.1 for tests of the proxy variables: it records each
// tunnel's target and relays bytes both ways.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pkgserver {

class ConnectProxy {
 public:
  // Listens on a free port at once. Throws std::runtime_error when it cannot.
  ConnectProxy();
  // Closes every tunnel and joins its threads.
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>": the value for HTTPS_PROXY and friends.
  std::string url() const;
  // The "host:port" of each CONNECT request received, in order.
  std::vector<std::string> targets() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pkgserver

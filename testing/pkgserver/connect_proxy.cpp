#include "connect_proxy.h"

#include <sys/socket.h>

#include <asio.hpp>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>

namespace pkgserver {
namespace {

using asio::ip::tcp;

void relay(tcp::socket& from, tcp::socket& to) {
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    asio::error_code ec;
    const std::size_t n = from.read_some(asio::buffer(buffer), ec);
    if (ec || n == 0) break;
    asio::write(to, asio::buffer(buffer.data(), n), ec);
    if (ec) break;
  }
  ::shutdown(to.native_handle(), SHUT_WR);
}

}  // namespace

struct ConnectProxy::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  std::thread accept_thread;
  mutable std::mutex mutex;
  std::vector<std::string> targets;
  struct Tunnel {
    tcp::socket client;
    tcp::socket server;
    std::thread thread;
    explicit Tunnel(asio::io_context& io) : client(io), server(io) {}
  };
  std::list<Tunnel> tunnels;

  void accept_loop() {
    while (!stopping) {
      std::unique_lock lock(mutex);
      Tunnel& tunnel = tunnels.emplace_back(io);
      lock.unlock();
      asio::error_code ec;
      acceptor.accept(tunnel.client, ec);
      if (ec || stopping) break;
      tunnel.thread = std::thread([this, &tunnel] { serve(tunnel); });
    }
  }

  void serve(Tunnel& tunnel) {
    std::string head;
    char byte;
    asio::error_code ec;
    while (head.size() < 8192 && !head.ends_with("\r\n\r\n")) {
      if (asio::read(tunnel.client, asio::buffer(&byte, 1), ec) != 1) return;
      head.push_back(byte);
    }
    if (!head.starts_with("CONNECT ")) {
      asio::write(tunnel.client,
                  asio::buffer(std::string_view("HTTP/1.1 405 Only CONNECT\r\n\r\n")), ec);
      return;
    }
    const std::string target = head.substr(8, head.find(' ', 8) - 8);
    {
      std::lock_guard lock(mutex);
      targets.push_back(target);
    }
    const std::size_t colon = target.rfind(':');
    tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(target.substr(0, colon), target.substr(colon + 1), ec);
    if (!ec) asio::connect(tunnel.server, endpoints, ec);
    if (ec) {
      asio::write(tunnel.client, asio::buffer(std::string_view("HTTP/1.1 502 Bad Gateway\r\n\r\n")),
                  ec);
      return;
    }
    asio::write(tunnel.client,
                asio::buffer(std::string_view("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
    if (ec) return;
    std::thread upstream([&tunnel] { relay(tunnel.client, tunnel.server); });
    relay(tunnel.server, tunnel.client);
    upstream.join();
  }

  void stop() {
    stopping = true;
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    if (accept_thread.joinable()) accept_thread.join();
    {
      std::lock_guard lock(mutex);
      for (Tunnel& tunnel : tunnels) {
        ::shutdown(tunnel.client.native_handle(), SHUT_RDWR);
        ::shutdown(tunnel.server.native_handle(), SHUT_RDWR);
      }
    }
    // No tunnel is added any more; the threads may still take the lock to record a target.
    for (Tunnel& tunnel : tunnels) {
      if (tunnel.thread.joinable()) tunnel.thread.join();
    }
  }
};

ConnectProxy::ConnectProxy() : state_(std::make_shared<State>()) {
  State& state = *state_;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state.acceptor.open(endpoint.protocol());
  state.acceptor.bind(endpoint);
  state.acceptor.listen();
  state.accept_thread = std::thread([&state] { state.accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  state_->stop();
}

std::uint16_t ConnectProxy::port() const {
  return state_->acceptor.local_endpoint().port();
}

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(state_->mutex);
  return state_->targets;
}

}  // namespace pkgserver

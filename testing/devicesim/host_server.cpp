#include "devicesim/host_server.h"

#include <thread>

#include <asio.hpp>

#include "devicesim/host_session.h"

namespace devicesim {

struct HostServer::Impl {
  explicit Impl(Simulator& sim) : simulator(sim) {}

  asio::awaitable<void> accept_loop() {
    for (;;) {
      std::error_code ec;
      asio::ip::tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      socket.set_option(asio::ip::tcp::no_delay(true), ec);
      asio::co_spawn(io, serve_connection(std::move(socket), simulator), asio::detached);
    }
  }

  Simulator& simulator;
  // Destroyed last: the connections' frames and sockets die with it.
  asio::io_context io{1};
  asio::ip::tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::string error;
  std::thread thread;
};

HostServer::HostServer(Simulator& simulator, std::uint16_t port)
    : impl_(std::make_unique<Impl>(simulator)) {
  using asio::ip::tcp;
  std::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    impl_->error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
    return;
  }
  impl_->port = impl_->acceptor.local_endpoint(ec).port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

HostServer::~HostServer() {
  if (impl_->thread.joinable()) {
    impl_->io.stop();
    impl_->thread.join();
  }
}

std::uint16_t HostServer::port() const {
  return impl_->port;
}

const std::string& HostServer::error() const {
  return impl_->error;
}

}  // namespace devicesim

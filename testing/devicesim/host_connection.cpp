#include "devicesim/host_connection.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <asio.hpp>

#include "devicesim/wire.h"

namespace devicesim {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

constexpr auto kDrainTimeout = std::chrono::seconds(2);
constexpr std::size_t kSplitPiecesApart = 16;

}  // namespace

awaitable<std::optional<std::string>> HostConnection::read_exact(std::size_t n) {
  std::string data(n, '\0');
  if (n == 0) co_return data;
  std::error_code ec;
  co_await asio::async_read(socket_, asio::buffer(data), asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::nullopt;
  co_return data;
}

awaitable<bool> HostConnection::read_into(char* destination, std::size_t n) {
  if (n == 0) co_return true;
  std::error_code ec;
  co_await asio::async_read(socket_, asio::buffer(destination, n),
                            asio::redirect_error(use_awaitable, ec));
  co_return !ec;
}

awaitable<std::optional<std::size_t>> HostConnection::read_some(std::span<char> buffer) {
  std::error_code ec;
  const std::size_t n = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                         asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::nullopt;
  co_return n;
}

awaitable<std::optional<std::string>> HostConnection::read_request() {
  auto length = co_await read_exact(4);
  if (!length) co_return std::nullopt;
  const auto n = parse_hex(*length);
  if (!n) co_return std::nullopt;
  co_return co_await read_exact(*n);
}

awaitable<bool> HostConnection::write(std::string_view data) {
  if (dropped_) co_return false;
  if (const std::size_t piece = transport_ ? sim_.split_replies() : 0;
      piece > 0 && data.size() > piece && split_pieces_ < kSplitPiecesApart) {
    asio::steady_timer pause(socket_.get_executor());
    while (data.size() > piece && split_pieces_ < kSplitPiecesApart) {
      if (!co_await write_whole(data.substr(0, piece))) co_return false;
      data.remove_prefix(piece);
      ++split_pieces_;
      pause.expires_after(std::chrono::milliseconds(5));
      std::error_code ignored;
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ignored));
    }
  }
  co_return co_await write_whole(data);
}

awaitable<bool> HostConnection::write_whole(std::string_view data) {
  if (dropped_) co_return false;
  std::size_t n = data.size();
  if (budget_) n = std::min(n, *budget_);
  std::error_code ec;
  if (n > 0)
    co_await asio::async_write(socket_, asio::buffer(data.data(), n),
                               asio::redirect_error(use_awaitable, ec));
  if (budget_) *budget_ -= n;
  if (ec || n < data.size()) {
    dropped_ = true;
    socket_.close(ec);
    co_return false;
  }
  co_return true;
}

awaitable<bool> HostConnection::okay() {
  co_return co_await write("OKAY");
}

awaitable<bool> HostConnection::fail(std::string_view message) {
  co_return co_await write("FAIL" + hex4(message.size()) + std::string(message));
}

awaitable<bool> HostConnection::okay_with(std::string_view payload) {
  co_return co_await write("OKAY" + hex4(payload.size()) + std::string(payload));
}

awaitable<void> HostConnection::finish() {
  if (dropped_ || !socket_.is_open()) co_return;
  std::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer timer(socket_.get_executor());
  timer.expires_after(kDrainTimeout);
  timer.async_wait([socket = &socket_](std::error_code wait_error) {
    if (!wait_error) {
      std::error_code ignored;
      socket->cancel(ignored);
    }
  });
  std::array<char, 4096> sink;
  for (;;) {
    co_await socket_.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
    if (ec) break;
  }
  timer.cancel();
  socket_.close(ec);
}

}  // namespace devicesim

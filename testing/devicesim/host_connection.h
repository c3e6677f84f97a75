// One client connection to the simulated ADB server as bytes: request and answer framing, the
// drop fault, and the close that never eats an answer's tail. The services in host_services.h
// speak through it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "devicesim/simulator.h"

namespace devicesim {

class HostConnection {
 public:
  HostConnection(asio::ip::tcp::socket socket, Simulator& simulator)
      : socket_(std::move(socket)), sim_(simulator) {}

  Simulator& simulator() { return sim_; }
  // The device a transport request chose; null until then.
  std::shared_ptr<SimDevice>& transport() { return transport_; }
  // From now on at most `bytes` more are written; the connection is then closed mid-answer.
  void limit_writes(std::size_t bytes) { budget_ = bytes; }

  // Exactly `n` bytes; nullopt when the client closes first.
  asio::awaitable<std::optional<std::string>> read_exact(std::size_t n);
  // Exactly `n` bytes into `destination`; false when the client closes first.
  asio::awaitable<bool> read_into(char* destination, std::size_t n);
  // Whatever the client sends next, up to the buffer's size; nullopt once it has closed.
  asio::awaitable<std::optional<std::size_t>> read_some(std::span<char> buffer);
  // One hex-length-prefixed request; nullopt when the client closes or the prefix is not hex.
  asio::awaitable<std::optional<std::string>> read_request();

  // Writes, or writes the part the drop fault allows and closes; false once dropped. After a
  // transport was chosen, the split fault writes in pieces.
  asio::awaitable<bool> write(std::string_view data);
  // "OKAY"; false once dropped.
  asio::awaitable<bool> okay();
  // "FAIL" and the hex-length-prefixed message; false once dropped.
  asio::awaitable<bool> fail(std::string_view message);
  // "OKAY" and the hex-length-prefixed payload; false once dropped.
  asio::awaitable<bool> okay_with(std::string_view payload);

  // Half-closes, then reads until the client closes (or a short while passes), so that unread
  // client bytes never turn the close into a reset that could eat the answer's tail.
  asio::awaitable<void> finish();

 private:
  // write without the split fault.
  asio::awaitable<bool> write_whole(std::string_view data);

  asio::ip::tcp::socket socket_;
  Simulator& sim_;
  std::shared_ptr<SimDevice> transport_;
  std::optional<std::size_t> budget_;
  bool dropped_ = false;
  std::size_t split_pieces_ = 0;  // pieces the split fault wrote apart so far
};

}  // namespace devicesim

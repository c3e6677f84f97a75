// A stand-in for the ADB server on 127.0.0.1 for targets that drive the client over a real
// socket: every connection it accepts gets the bytes of the current input, then the end of the
// stream, and whatever the client sends is read and dropped until it closes.
#pragma once

#include <asio.hpp>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::fuzz {

class LoopbackPeer {
 public:
  // The one peer of the process; it serves until the process ends.
  static LoopbackPeer& instance() {
    static LoopbackPeer* peer = new LoopbackPeer();  // never destroyed: its thread never ends
    return *peer;
  }

  std::uint16_t port() const { return port_; }

  // Sets what the following connections receive.
  void set_reply(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    reply_.assign(bytes);
  }

 private:
  LoopbackPeer() : acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    std::thread([this] { serve(); }).detach();
  }

  void serve() {
    for (;;) {
      asio::ip::tcp::socket socket(context_);
      asio::error_code code;
      acceptor_.accept(socket, code);
      if (code) continue;
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        reply = reply_;
      }
      // The client may stop reading and close early; that is its right.
      asio::write(socket, asio::buffer(reply), code);
      socket.shutdown(asio::ip::tcp::socket::shutdown_send, code);
      char sink[4096];
      while (!code) socket.read_some(asio::buffer(sink), code);
    }
  }

  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string reply_;
};

}  // namespace velmora::fuzz

#include "adb/connection.h"

#include <asio.hpp>

#include "adb/limits.h"
#include "adb/protocol.h"
#include "platform/text.h"

namespace velmora::adb {
namespace {

// The system's own text for system errors: asio's is in the ANSI code page on Windows.
AdbError system_error(const asio::error_code& code) {
  if (code.category() == asio::system_category()) {
    return AdbError::from_io(platform::io_error_from_code(code.value()));
  }
  return AdbError::from_io(platform::IoError{code.value(), code.message()});
}

bool is_end_of_stream(const asio::error_code& code) {
  return code == asio::error::eof;
}

}  // namespace

// Asynchronous operations on a private context, run one at a time up to the limit: the portable
// way to bound a wait (a receive time-out option would not wake asio's blocking calls).
struct Connection::Impl {
  asio::io_context context{1};
  asio::ip::tcp::socket socket{context};
  std::chrono::milliseconds limit{};
  bool device = false;     // who is silent when the limit passes: the server or the device
  bool unlimited = false;  // a connection that waits for news as long as it takes

  // Runs the operation just started until it completes; false when the limit passed first,
  // after closing the socket so that nothing more is exchanged with a peer given up on.
  bool finished_in_time() {
    context.restart();
    if (unlimited) {
      context.run();
      return true;
    }
    context.run_for(limit);
    if (context.stopped()) return true;
    asio::error_code ignored;
    socket.close(ignored);
    context.run();
    return false;
  }

  // Reads what is there, at most `size` bytes; 0 at the end of the stream.
  AdbResult<std::size_t> read_some(char* buffer, std::size_t size) {
    asio::error_code code;
    std::size_t count = 0;
    socket.async_read_some(asio::buffer(buffer, size),
                           [&](const asio::error_code& c, std::size_t n) {
                             code = c;
                             count = n;
                           });
    if (!finished_in_time()) {
      return tl::unexpected(silence(device ? "nothing received for" : "no reply within"));
    }
    if (is_end_of_stream(code)) return std::size_t{0};
    if (code) return tl::unexpected(system_error(code));
    return count;
  }

  // The error for a limit that passed: `what` says what did not happen, before the duration.
  AdbError silence(std::string_view what) const {
    const std::string reason = "(" + std::string(what) + " " + describe_duration(limit) + ")";
    return AdbError::timed_out(device ? "the device stopped answering " + reason
                                      : "the ADB server does not answer " + reason);
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() {
  close();
}

AdbResult<Connection> Connection::open(const ServerAddress& address) {
  asio::error_code code;
  const asio::ip::address ip = asio::ip::make_address(address.host, code);
  if (code) return tl::unexpected(AdbError::local("invalid ADB server address: " + address.host));

  auto impl = std::make_unique<Impl>();
  impl->limit = address.limits.server;
  impl->socket.async_connect(asio::ip::tcp::endpoint(ip, address.port),
                             [&code](const asio::error_code& c) { code = c; });
  if (!impl->finished_in_time()) return tl::unexpected(impl->silence("no connection within"));
  if (code) return tl::unexpected(system_error(code));
  impl->socket.set_option(asio::ip::tcp::no_delay(true), code);
  if (code) return tl::unexpected(system_error(code));
  return Connection(std::move(impl));
}

void Connection::wait_for_device(std::chrono::milliseconds limit) {
  impl_->limit = limit;
  impl_->device = true;
}

void Connection::wait_for_server(std::chrono::milliseconds limit) {
  impl_->limit = limit;
  impl_->device = false;
}

void Connection::close() {
  if (!impl_ || !impl_->socket.is_open()) return;
  asio::error_code ignored;
  impl_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  impl_->socket.close(ignored);
}

void Connection::wait_without_limit() {
  impl_->unlimited = true;
}

void Connection::interrupt() {
  if (!impl_) return;
  // Handed to the context, which only the reading thread runs: the shutdown happens there, at
  // once when a read waits, else before the next read. Only shutdown: the read still pending
  // must end on the socket it started on.
  asio::post(impl_->context, [impl = impl_.get()] {
    asio::error_code ignored;
    impl->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  });
}

AdbResult<void> Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    asio::error_code code;
    std::size_t count = 0;
    impl_->socket.async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                   [&](const asio::error_code& c, std::size_t n) {
                                     code = c;
                                     count = n;
                                   });
    if (!impl_->finished_in_time()) return tl::unexpected(impl_->silence("it took no data for"));
    if (code) return tl::unexpected(system_error(code));
    bytes.remove_prefix(count);
  }
  return {};
}

AdbResult<std::size_t> Connection::read_some(char* buffer, std::size_t size) {
  return impl_->read_some(buffer, size);
}

AdbResult<void> Connection::read_exact(char* buffer, std::size_t size, std::string_view what) {
  for (std::size_t count = 0; count < size;) {
    const auto read = impl_->read_some(buffer + count, size - count);
    if (!read) return tl::unexpected(read.error());
    if (*read == 0) {
      return tl::unexpected(AdbError::protocol(
          "the ADB server closed the connection while sending " + std::string(what) + " (" +
          std::to_string(count) + " of " + std::to_string(size) + " bytes received)"));
    }
    count += *read;
  }
  return {};
}

AdbResult<void> Connection::request(std::string_view service) {
  if (service.size() > protocol::kMaxRequestSize) {
    return tl::unexpected(
        AdbError::local("ADB request too long (" + std::to_string(service.size()) + " bytes)"));
  }
  std::string message = protocol::encode_length(service.size());
  message += service;
  if (auto sent = write(message); !sent) return sent;
  return read_status();
}

AdbResult<void> Connection::read_status() {
  char status[protocol::kStatusSize];
  if (auto read = read_exact(status, sizeof status, "its reply"); !read) return read;
  const std::string_view word(status, sizeof status);
  if (word == protocol::kOkay) return {};
  if (word == protocol::kFail) {
    auto text = read_length_prefixed();
    if (!text) return tl::unexpected(std::move(text.error()));
    return tl::unexpected(AdbError::request_failed(platform::utf8_lossy(*text)));
  }
  return tl::unexpected(AdbError::protocol("unexpected reply from the ADB server: " +
                                           platform::debug_quote(platform::utf8_lossy(word))));
}

AdbResult<std::string> Connection::read_length_prefixed() {
  char digits[protocol::kLengthDigits];
  if (auto read = read_exact(digits, sizeof digits, "a length"); !read) {
    return tl::unexpected(std::move(read.error()));
  }
  const auto length = protocol::decode_length(std::string_view(digits, sizeof digits));
  if (!length) {
    return tl::unexpected(AdbError::protocol(
        "malformed length from the ADB server: " +
        platform::debug_quote(platform::utf8_lossy(std::string_view(digits, sizeof digits)))));
  }
  std::string payload(*length, '\0');
  if (auto read = read_exact(payload.data(), payload.size(), "a message"); !read) {
    return tl::unexpected(std::move(read.error()));
  }
  return payload;
}

AdbResult<Connection> connect_to_device(const DeviceHandle& device) {
  auto connection = Connection::open(device.server);
  if (!connection) return connection;
  std::string service = "host:transport-any";
  if (device.by_transport_id && device.transport_id) {
    service = "host:transport-id:" + std::to_string(*device.transport_id);
  } else if (!device.serial.empty()) {
    service = "host:transport:" + device.serial;
  }
  if (auto selected = connection->request(service); !selected) {
    return tl::unexpected(std::move(selected.error()));
  }
  connection->wait_for_device(device.server.limits.device);
  return connection;
}

}  // namespace velmora::adb

#include "adb/connection.h"

#include <asio.hpp>

#include "adb/protocol.h"
#include "platform/text.h"

namespace velmora::adb {
namespace {

// Synchronous sockets only need a context to be bound to; one serves every connection.
asio::io_context& shared_context() {
  static asio::io_context context;
  return context;
}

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

struct Connection::Impl {
  asio::ip::tcp::socket socket{shared_context()};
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
  impl->socket.connect(asio::ip::tcp::endpoint(ip, address.port), code);
  if (code) return tl::unexpected(system_error(code));
  impl->socket.set_option(asio::ip::tcp::no_delay(true), code);
  if (code) return tl::unexpected(system_error(code));
  return Connection(std::move(impl));
}

void Connection::close() {
  if (!impl_ || !impl_->socket.is_open()) return;
  asio::error_code ignored;
  impl_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  impl_->socket.close(ignored);
}

AdbResult<void> Connection::write(std::string_view bytes) {
  asio::error_code code;
  asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), code);
  if (code) return tl::unexpected(system_error(code));
  return {};
}

AdbResult<std::size_t> Connection::read_some(char* buffer, std::size_t size) {
  asio::error_code code;
  const std::size_t count = impl_->socket.read_some(asio::buffer(buffer, size), code);
  if (is_end_of_stream(code)) return std::size_t{0};
  if (code) return tl::unexpected(system_error(code));
  return count;
}

AdbResult<void> Connection::read_exact(char* buffer, std::size_t size, std::string_view what) {
  asio::error_code code;
  const std::size_t count = asio::read(impl_->socket, asio::buffer(buffer, size), code);
  if (is_end_of_stream(code)) {
    return tl::unexpected(AdbError::protocol("the ADB server closed the connection while sending " +
                                             std::string(what) + " (" + std::to_string(count) +
                                             " of " + std::to_string(size) + " bytes received)"));
  }
  if (code) return tl::unexpected(system_error(code));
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
  const std::string service =
      device.serial.empty() ? "host:transport-any" : "host:transport:" + device.serial;
  if (auto selected = connection->request(service); !selected) {
    return tl::unexpected(std::move(selected.error()));
  }
  return connection;
}

}  // namespace velmora::adb

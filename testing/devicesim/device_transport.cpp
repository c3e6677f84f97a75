#include "devicesim/device_transport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "devicesim/adb_message.h"
#include "devicesim/host_session.h"
#include "devicesim/shell.h"
#include "devicesim/wire.h"

namespace devicesim {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

constexpr std::uint32_t kVersionMin = 0x01000000;

// What every transport connection of one server shares.
struct Shared {
  Shared(Simulator& s, asio::io_context& io) : sim(s), loopback(io) {}
  Simulator& sim;
  std::shared_ptr<SimDevice> device;
  bool count_only = false;
  std::atomic<std::uint64_t> counted{0};
  // Front end 1's sessions serve the streams; they are reached through this private listener.
  tcp::acceptor loopback;
  tcp::endpoint loopback_endpoint;
  std::set<std::uint16_t> bridge_ports;  // client ports of our own loopback connections
};

class Session;

// One stream the server opened on the device.
class Stream : public std::enable_shared_from_this<Stream> {
 public:
  Stream(std::shared_ptr<Session> session, std::uint32_t local, std::uint32_t remote)
      : session_(std::move(session)), local_(local), remote_(remote) {}
  virtual ~Stream() = default;
  std::uint32_t remote() const { return remote_; }
  // A WRTE from the server; the stream answers OKAY once it has taken the bytes.
  virtual void on_write(std::string& payload) = 0;
  // The server's OKAY for the stream's last WRTE.
  virtual void on_ack() = 0;
  // The server closed the stream, or the transport ended.
  virtual void on_close() = 0;

 protected:
  std::shared_ptr<Session> session_;
  const std::uint32_t local_;
  const std::uint32_t remote_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Shared& shared) : socket_(std::move(socket)), shared_(shared) {}

  awaitable<void> run() {
    std::array<char, kHeaderSize> header_bytes;
    std::string payload;
    for (;;) {
      std::error_code ec;
      co_await asio::async_read(socket_, asio::buffer(header_bytes),
                                asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      const auto header = parse_header(header_bytes);
      if (!header || header->length > kMaxPayload) break;
      payload.resize(header->length);
      if (header->length > 0) {
        co_await asio::async_read(socket_, asio::buffer(payload),
                                  asio::redirect_error(use_awaitable, ec));
        if (ec) break;
      }
      // A server that reconnects keeps the version it agreed on before and sends its CNXN
      // without the check: a zero check is "not sent", never a mismatch.
      if (version_ < kVersionSkipChecksum && header->check != 0 &&
          header->check != data_check(payload))
        break;
      handle(*header, payload);
    }
    end();
  }

  // Queues a message for the server; messages leave in the order they were queued.
  void send(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
            std::string_view payload = {}) {
    if (!socket_.is_open() || unplugging_) return;
    out_.push_back(encode_message(command, arg0, arg1, payload, version_ < kVersionSkipChecksum));
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(socket_.get_executor(), write_loop(shared_from_this()), asio::detached);
  }

  void forget(std::uint32_t local) { streams_.erase(local); }
  std::size_t max_payload() const { return max_payload_; }
  Shared& shared() { return shared_; }
  // Shuts the connection down before closing: a child process the test started (tmux, for
  // one) may have inherited the socket, and closing only our descriptor would not end it.
  void drop() {
    std::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }
  // Pulls the cable once the messages queued so far have left, so the server sees the answer
  // up to here and then loses the device; nothing more is sent.
  void unplug() {
    unplugging_ = true;
    if (!writing_) drop();
  }

  // Closes the connection and every stream; the streams let go of the session (they hold
  // it, it holds them). Safe to call more than once.
  void end() {
    drop();
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, stream] : streams) stream->on_close();
  }

 private:
  static awaitable<void> write_loop(std::shared_ptr<Session> self) {
    while (!self->out_.empty() && self->socket_.is_open()) {
      std::vector<std::string> batch(std::make_move_iterator(self->out_.begin()),
                                     std::make_move_iterator(self->out_.end()));
      self->out_.clear();
      std::vector<asio::const_buffer> buffers;
      for (const std::string& m : batch) buffers.push_back(asio::buffer(m));
      std::error_code ec;
      co_await asio::async_write(self->socket_, buffers, asio::redirect_error(use_awaitable, ec));
      if (ec) self->drop();
    }
    self->out_.clear();
    self->writing_ = false;
    if (self->unplugging_) self->drop();
  }

  void handle(const MessageHeader& h, std::string& payload) {
    switch (h.command) {
      case kCnxn:
        return connect(h);
      case kAuth:
        // A signature never matches: the device keeps asking, as one that has not yet been
        // allowed by its user does. A public key would show the dialog; nothing to answer.
        if (h.arg0 == kAuthSignature && unauthorized_) send_token();
        return;
      case kOpen: {
        if (!connected_ || h.arg0 == 0) return;
        std::string service = payload;
        while (!service.empty() && service.back() == '\0') service.pop_back();
        return open(h.arg0, std::move(service));
      }
      case kOkay:
      case kWrte:
      case kClse: {
        // Ids of streams that ended already are normal here (a v2 shell's close-stdin packet
        // often arrives after the device closed the stream).
        auto it = streams_.find(h.arg1);
        if (it == streams_.end() || it->second->remote() != h.arg0) return;
        auto stream = it->second;
        if (h.command == kOkay) {
          stream->on_ack();
        } else if (h.command == kWrte) {
          stream->on_write(payload);
        } else {
          streams_.erase(it);
          stream->on_close();
        }
        return;
      }
      default:
        return;
    }
  }

  void connect(const MessageHeader& h) {
    version_ = std::min(h.arg0, kVersionSkipChecksum);
    max_payload_ = std::clamp<std::size_t>(h.arg1, 256, kMaxPayload);
    // A new CNXN restarts the transport.
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, stream] : streams) stream->on_close();
    const std::string state = shared_.device->state();
    if (state == "unauthorized") {
      unauthorized_ = true;
      send_token();
      return;
    }
    if (state != "device") return;  // offline and the like never answer
    DeviceModel& model = shared_.device->model();
    const std::string model_name = model.property("ro.product.model");
    std::string name = model.property("ro.product.name");
    std::string device = model.property("ro.product.device");
    if (name.empty()) name = model_name;
    if (device.empty()) device = "rk3566";
    connected_ = true;
    send(kCnxn, kVersionSkipChecksum, kMaxPayload,
         device_banner(name, model_name, device, shared_.device->features()));
  }

  void send_token() {
    static thread_local std::mt19937 random{std::random_device{}()};
    std::string token(20, '\0');
    for (char& c : token) c = static_cast<char>(random());
    send(kAuth, kAuthToken, 0, token);
  }

  void open(std::uint32_t remote, std::string service);

  tcp::socket socket_;
  Shared& shared_;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool unplugging_ = false;
  bool connected_ = false;
  bool unauthorized_ = false;
  std::uint32_t version_ = kVersionMin;
  std::size_t max_payload_ = 4096;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Stream>> streams_;
};

// A stream served by front end 1's session code over a loopback connection: bytes from the
// server are written to it, bytes it answers become WRTE messages, its end becomes CLSE.
class BridgeStream final : public Stream {
 public:
  BridgeStream(std::shared_ptr<Session> session, std::uint32_t local, std::uint32_t remote,
               asio::any_io_executor executor)
      : Stream(std::move(session), local, remote), socket_(executor), ack_(executor) {}

  static awaitable<void> run(std::shared_ptr<BridgeStream> self, std::string service) {
    if (!co_await self->start(service)) {
      if (!self->closed_) self->session_->send(kClse, 0, self->remote_);
      self->finish(false);
      co_return;
    }
    self->session_->send(kOkay, self->local_, self->remote_);
    // The unplug fault: the answer bytes still to go before the display is pulled out.
    auto unplug_after = self->session_->shared().sim.take_unplug(service);
    if (unplug_after == std::size_t{0}) {
      self->session_->unplug();
      self->finish(false);
      co_return;
    }
    std::vector<char> buffer(self->session_->max_payload());
    for (;;) {
      std::error_code ec;
      const std::size_t n = co_await self->socket_.async_read_some(
          asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
      if (ec || self->closed_) break;
      if (unplug_after && n >= *unplug_after) {
        self->session_->send(kWrte, self->local_, self->remote_,
                             std::string_view(buffer.data(), *unplug_after));
        self->session_->unplug();
        self->finish(false);
        co_return;
      }
      if (unplug_after) *unplug_after -= n;
      self->acked_ = false;
      self->session_->send(kWrte, self->local_, self->remote_, std::string_view(buffer.data(), n));
      while (!self->acked_ && !self->closed_) {
        self->ack_.expires_at(asio::steady_timer::time_point::max());
        co_await self->ack_.async_wait(asio::redirect_error(use_awaitable, ec));
      }
      if (self->closed_) break;
    }
    self->finish(true);
  }

  void on_write(std::string& payload) override {
    asio::co_spawn(
        socket_.get_executor(),
        forward(std::static_pointer_cast<BridgeStream>(shared_from_this()), std::move(payload)),
        asio::detached);
  }

  void on_ack() override {
    acked_ = true;
    ack_.cancel();
  }

  void on_close() override {
    closed_ = true;
    ack_.cancel();
    std::error_code ec;
    socket_.close(ec);
  }

 private:
  static awaitable<void> forward(std::shared_ptr<BridgeStream> self, std::string payload) {
    std::error_code ec;
    co_await asio::async_write(self->socket_, asio::buffer(payload),
                               asio::redirect_error(use_awaitable, ec));
    // A failed write means the service ended; its end of file closes the stream.
    if (!ec && !self->closed_) self->session_->send(kOkay, self->local_, self->remote_);
  }

  // Opens front end 1's session, selects the device and asks for the service; false when
  // the service is refused.
  awaitable<bool> start(const std::string& service) {
    Shared& shared = session_->shared();
    std::error_code ec;
    // Loopback connects complete in the kernel, before the listener accepts.
    socket_.connect(shared.loopback_endpoint, ec);
    if (ec) co_return false;
    shared.bridge_ports.insert(socket_.local_endpoint(ec).port());
    socket_.set_option(tcp::no_delay(true), ec);
    for (const std::string& request : {"host:transport:" + shared.device->serial(), service}) {
      co_await asio::async_write(socket_, asio::buffer(hex4(request.size()) + request),
                                 asio::redirect_error(use_awaitable, ec));
      if (ec) co_return false;
      std::array<char, 4> status;
      co_await asio::async_read(socket_, asio::buffer(status),
                                asio::redirect_error(use_awaitable, ec));
      if (ec || std::string_view(status.data(), 4) != "OKAY") co_return false;
    }
    co_return !closed_;
  }

  void finish(bool send_close) {
    if (!closed_ && send_close) session_->send(kClse, local_, remote_);
    closed_ = true;
    session_->forget(local_);
    std::error_code ec;
    socket_.close(ec);
  }

  tcp::socket socket_;
  asio::steady_timer ack_;
  bool acked_ = false;
  bool closed_ = false;
};

// A count-only stream: answers from a queue, one WRTE in flight, and closes once the queue is
// empty when asked to.
class CountingStream : public Stream {
 public:
  using Stream::Stream;

  void on_write(std::string& payload) override {
    if (closed_) return;
    session_->send(kOkay, local_, remote_);
    consume(payload);
  }

  void on_ack() override {
    in_flight_ = false;
    pump();
  }

  void on_close() override { closed_ = true; }

 protected:
  virtual void consume(std::string_view payload) = 0;

  void reply(std::string data) {
    pending_.push_back(std::move(data));
    pump();
  }

  void close_when_flushed() {
    close_ = true;
    pump();
  }

  void count(std::size_t n) { session_->shared().counted += n; }

 private:
  void pump() {
    if (in_flight_ || closed_) return;
    if (!pending_.empty()) {
      in_flight_ = true;
      session_->send(kWrte, local_, remote_, pending_.front());
      pending_.pop_front();
      return;
    }
    if (close_) {
      closed_ = true;
      session_->send(kClse, local_, remote_);
      session_->forget(local_);
    }
  }

  std::deque<std::string> pending_;
  bool in_flight_ = false;
  bool close_ = false;
  bool closed_ = false;
};

// "sync:" that counts SEND data and stores nothing: every path is absent, every SEND succeeds.
class CountingSync final : public CountingStream {
 public:
  using CountingStream::CountingStream;

 private:
  enum class Expect { Request, Path, DataHeader };

  void consume(std::string_view p) override {
    while (!p.empty() && !done_) {
      if (data_left_ > 0) {
        const std::size_t n = std::min<std::size_t>(data_left_, p.size());
        count(n);
        data_left_ -= n;
        p.remove_prefix(n);
        continue;
      }
      const std::size_t take = std::min(need_ - unit_.size(), p.size());
      unit_.append(p.substr(0, take));
      p.remove_prefix(take);
      while (!done_ && unit_.size() == need_ && data_left_ == 0) handle_unit();
    }
  }

  void handle_unit() {
    const std::string unit = std::move(unit_);
    unit_.clear();
    need_ = 8;
    switch (expect_) {
      case Expect::Request: {
        id_ = unit.substr(0, 4);
        const std::uint32_t length = read_le32(unit, 4);
        if (id_ == "QUIT") return stop();
        if (length > kSyncPathMax) return fail("path too long");
        expect_ = Expect::Path;
        need_ = length;
        return;
      }
      case Expect::Path:
        expect_ = Expect::Request;
        if (id_ == "SEND") {
          expect_ = Expect::DataHeader;
        } else if (id_ == "STAT") {
          reply("STAT" + std::string(12, '\0'));
        } else if (id_ == "STA2" || id_ == "LST2") {
          reply(id_ + le32(2) + std::string(64, '\0'));  // ENOENT
        } else if (id_ == "LIST") {
          reply("DONE" + std::string(16, '\0'));
        } else {
          fail("unknown sync request '" + id_ + "'");
        }
        return;
      case Expect::DataHeader: {
        const std::string id = unit.substr(0, 4);
        if (id == "DATA") {
          data_left_ = read_le32(unit, 4);
        } else if (id == "DONE") {
          expect_ = Expect::Request;
          reply("OKAY" + le32(0));
        } else {
          fail("invalid data message '" + id + "'");
        }
        return;
      }
    }
  }

  void fail(const std::string& message) {
    reply("FAIL" + le32(static_cast<std::uint32_t>(message.size())) + message);
    stop();
  }

  void stop() {
    done_ = true;
    close_when_flushed();
  }

  Expect expect_ = Expect::Request;
  std::string id_;
  std::string unit_;
  std::size_t need_ = 8;
  std::uint64_t data_left_ = 0;
  bool done_ = false;
};

// A streamed install that counts the package bytes and answers "Success".
class CountingInstall final : public CountingStream {
 public:
  CountingInstall(std::shared_ptr<Session> session, std::uint32_t local, std::uint32_t remote,
                  std::size_t size)
      : CountingStream(std::move(session), local, remote), left_(size) {}

  void begin() {
    if (left_ == 0) succeed();
  }

 private:
  void consume(std::string_view p) override {
    if (left_ == 0) return;
    const std::size_t n = std::min(left_, p.size());
    count(n);
    left_ -= n;
    if (left_ == 0) succeed();
  }

  void succeed() {
    reply("Success\n");
    close_when_flushed();
  }

  std::size_t left_;
};

void Session::open(std::uint32_t remote, std::string service) {
  if (service.starts_with("abb_exec:"))
    service = "exec:" + abb_exec_command_line(std::string_view(service).substr(9));
  const std::uint32_t local = next_id_++;
  if (next_id_ == 0) next_id_ = 1;
  auto self = shared_from_this();
  if (shared_.count_only) {
    std::optional<std::size_t> install;
    if (service.starts_with("exec:")) install = streamed_install_size(service.substr(5));
    if (service == "sync:" || install) {
      std::shared_ptr<Stream> stream;
      if (install)
        stream = std::make_shared<CountingInstall>(self, local, remote, *install);
      else
        stream = std::make_shared<CountingSync>(self, local, remote);
      streams_[local] = stream;
      send(kOkay, local, remote);
      if (install) std::static_pointer_cast<CountingInstall>(stream)->begin();
      return;
    }
  }
  auto stream = std::make_shared<BridgeStream>(self, local, remote, socket_.get_executor());
  streams_[local] = stream;
  asio::co_spawn(socket_.get_executor(), BridgeStream::run(stream, std::move(service)),
                 asio::detached);
}

}  // namespace

struct DeviceTransportServer::Impl {
  Impl(Simulator& sim) : shared(sim, io) {}

  awaitable<void> accept_loop() {
    for (;;) {
      std::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      auto session = std::make_shared<Session>(std::move(socket), shared);
      std::erase_if(sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
      sessions.push_back(session);
      asio::co_spawn(
          io, [session]() -> awaitable<void> { co_await session->run(); }, asio::detached);
    }
  }

  // Hands our own loopback connections to front end 1's session code; refuses strangers.
  awaitable<void> loopback_loop() {
    for (;;) {
      std::error_code ec;
      tcp::socket socket =
          co_await shared.loopback.async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (ec == asio::error::operation_aborted || !shared.loopback.is_open()) co_return;
        continue;
      }
      const auto peer = socket.remote_endpoint(ec);
      if (ec || !shared.bridge_ports.erase(peer.port())) continue;
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io, serve_connection(std::move(socket), shared.sim), asio::detached);
    }
  }

  // Destroyed last: the sessions' frames and sockets die with it.
  asio::io_context io{1};
  Shared shared;
  tcp::acceptor acceptor{io};
  std::vector<std::weak_ptr<Session>> sessions;
  std::uint16_t port = 0;
  std::string error;
  std::string serial;
  std::thread thread;
};

DeviceTransportServer::DeviceTransportServer(Simulator& simulator, std::uint16_t port,
                                             DeviceTransportOptions options)
    : impl_(std::make_unique<Impl>(simulator)) {
  Impl& impl = *impl_;
  impl.shared.count_only = options.count_only;
  if (options.serial.empty()) {
    auto devices = simulator.devices();
    if (!devices.empty()) impl.shared.device = devices.front();
  } else {
    impl.shared.device = simulator.find(options.serial);
  }
  if (!impl.shared.device) {
    impl.error = options.serial.empty() ? "the scenario has no device"
                                        : "no device with serial " + options.serial;
    return;
  }
  impl.serial = impl.shared.device->serial();
  std::error_code ec;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  impl.shared.loopback.open(loopback.protocol(), ec);
  if (!ec) impl.shared.loopback.bind(loopback, ec);
  if (!ec) impl.shared.loopback.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl.shared.loopback_endpoint = impl.shared.loopback.local_endpoint(ec);
  if (ec) {
    impl.error = "cannot listen on 127.0.0.1 for the device's services: " + ec.message();
    return;
  }
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  impl.acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl.acceptor.bind(endpoint, ec);
  if (!ec) impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    impl.error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
    return;
  }
  impl.port = impl.acceptor.local_endpoint(ec).port();
  asio::co_spawn(impl.io, impl.accept_loop(), asio::detached);
  asio::co_spawn(impl.io, impl.loopback_loop(), asio::detached);
  impl.thread = std::thread([&impl] { impl.io.run(); });
}

DeviceTransportServer::~DeviceTransportServer() {
  if (impl_->thread.joinable()) {
    // Sessions and their streams hold each other until a session ends: end them all here,
    // since stopping the loop would leave their coroutines suspended.
    std::promise<void> ended;
    asio::post(impl_->io, [this, &ended] {
      for (auto& weak : impl_->sessions)
        if (auto session = weak.lock()) session->end();
      ended.set_value();
    });
    ended.get_future().wait();
    impl_->io.stop();
    impl_->thread.join();
  }
}

std::uint16_t DeviceTransportServer::port() const {
  return impl_->port;
}

const std::string& DeviceTransportServer::error() const {
  return impl_->error;
}

const std::string& DeviceTransportServer::device_serial() const {
  return impl_->serial;
}

std::uint64_t DeviceTransportServer::counted_bytes() const {
  return impl_->shared.counted.load();
}

void DeviceTransportServer::drop_connections() {
  if (!impl_->thread.joinable()) return;
  std::promise<void> done;
  asio::post(impl_->io, [this, &done] {
    for (auto& weak : impl_->sessions)
      if (auto session = weak.lock()) session->drop();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace devicesim

#include "serve/server.h"

#include <array>
#include <atomic>
#include <chrono>
#include <list>
#include <random>
#include <string>
#include <thread>

#include <asio.hpp>

#include "platform/errors.h"
#include "platform/listen_port.h"
#include "serve/http_request.h"
#include "serve/routes.h"
#include "serve/status_json.h"

namespace velmora::serve {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// How long a connection whose answer was sent is read from, its bytes dropped, before it is
// closed: a client still sending a refused head gets to read the refusal (closing with unread
// bytes would reset the connection under it).
constexpr std::chrono::milliseconds kLingerTime{2'000};
// A comment sent to a silent stream so that a vanished viewer is noticed.
constexpr std::chrono::seconds kKeepAlive{15};

std::string system_text(const asio::error_code& code) {
  if (code.category() == asio::system_category()) {
    return platform::io_error_from_code(code.value()).text;
  }
  return code.message();
}

// Letters and digits from the system's random source, for a page's script nonce.
std::string fresh_nonce() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string nonce;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = random();
    for (int j = 0; j < 8; ++j, word >>= 4) nonce += kDigits[word & 15];
  }
  return nonce;
}

}  // namespace

struct Session;

struct Server::Impl {
  Impl(ServeConfig c, const StationView& v) : config(std::move(c)), view(v) {}

  ServeConfig config;
  const StationView& view;
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
  asio::steady_timer ticker{context};
  std::list<std::shared_ptr<Session>> sessions;  // in the order they came
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> viewer_count{0};
  std::atomic<std::uint16_t> bound_port{0};
  std::string last_state;  // the last state sent to viewers
  Clock::time_point last_sent = Clock::now();
  std::thread thread;
  std::atomic<bool> stopped{false};
  // Set on the server's thread by stop(): a tick or an accept already completed and queued when
  // the stop came runs after it and must not start new work, or the thread would never end.
  bool closing = false;

  void accept();
  void take(tcp::socket socket);
  void tick();
  // Sends the current state to every viewer when it changed, or a keep-alive comment when
  // nothing was sent for a while.
  void broadcast();
};

// One connection: its head read within the limits, then one answer, or a viewer's stream.
struct Session : std::enable_shared_from_this<Session> {
  enum class Phase { Head, Answer, Viewer, Linger, Closed };

  Session(Server::Impl& s, tcp::socket sock)
      : server(s), socket(std::move(sock)), timer(server.context) {}

  Server::Impl& server;
  tcp::socket socket;
  asio::steady_timer timer;
  std::list<std::shared_ptr<Session>>::iterator place;
  Phase phase = Phase::Head;
  std::string head;
  std::size_t scanned = 0;
  std::array<char, 4096> chunk{};
  bool writing = false;
  std::string out;   // being written
  std::string next;  // a viewer's next event, written once `out` is taken

  void begin() {
    arm(server.config.limits.head_time);
    read();
  }

  void arm(std::chrono::milliseconds limit) {
    timer.expires_after(limit);
    timer.async_wait([self = shared_from_this()](const asio::error_code& code) {
      if (!code) self->close();
    });
  }

  void read() {
    socket.async_read_some(asio::buffer(chunk),
                           [self = shared_from_this()](const asio::error_code& code,
                                                       std::size_t n) { self->on_read(code, n); });
  }

  void on_read(const asio::error_code& code, std::size_t n) {
    if (phase == Phase::Closed) return;
    if (code) {
      close();
      return;
    }
    if (phase != Phase::Head) {
      read();  // a viewer's or a lingering client's bytes are dropped; its end is noticed
      return;
    }
    const std::size_t limit = server.config.limits.head_bytes;
    // Never more than one byte past the limit is kept: that byte already says "too large".
    const std::size_t room = head.size() > limit ? 0 : limit + 1 - head.size();
    head.append(chunk.data(), std::min(n, room));
    const auto end = head_end(head, scanned);
    scanned = head.size();
    if (end && *end <= limit) {
      answer(std::string_view(head).substr(0, *end));
    } else if (head.size() > limit) {
      send(response_bytes(refusal(431, "the request line and headers exceed 16 KiB"), false));
    } else {
      read();
    }
  }

  void answer(std::string_view text) {
    const HeadParse parsed = parse_request_head(text);
    if (!parsed.head) {
      send(response_bytes(refusal(parsed.fault.status, parsed.fault.what), false));
      return;
    }
    const bool head_only = parsed.head->method == "HEAD";
    Response response = respond(server.config, *parsed.head, server.view, fresh_nonce());
    if (!response.events || head_only) {
      send(response_bytes(response, head_only));
      return;
    }
    if (server.viewer_count >= server.config.limits.viewers) {
      Response busy = refusal(503, "too many live pages on this station; try again later");
      busy.headers.emplace_back("Retry-After", "10");
      send(response_bytes(busy, false));
      return;
    }
    phase = Phase::Viewer;
    ++server.viewer_count;
    timer.cancel();
    read();
    write(response_bytes(response, false) + event_bytes(status_json(server.view.snapshot())));
  }

  // An answer, then the linger and the close.
  void send(std::string bytes) {
    phase = Phase::Answer;
    arm(server.config.limits.write_time);
    write(std::move(bytes));
  }

  // Writes `bytes`, or keeps them as a viewer's next event while a write is under way (the
  // newer state replaces one not yet sent). A write the client has not taken within the limit
  // drops it.
  void write(std::string bytes) {
    if (writing) {
      next = std::move(bytes);
      return;
    }
    writing = true;
    out = std::move(bytes);
    if (phase == Phase::Viewer) arm(server.config.limits.write_time);
    asio::async_write(socket, asio::buffer(out),
                      [self = shared_from_this()](const asio::error_code& code, std::size_t) {
                        self->on_written(code);
                      });
  }

  void on_written(const asio::error_code& code) {
    writing = false;
    if (phase == Phase::Closed) return;
    if (code) {
      close();
      return;
    }
    if (phase == Phase::Viewer) {
      timer.cancel();
      if (!next.empty()) write(std::exchange(next, {}));
      return;
    }
    phase = Phase::Linger;
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    arm(kLingerTime);
    read();
  }

  void close() {
    if (phase == Phase::Closed) return;
    if (phase == Phase::Viewer) --server.viewer_count;
    phase = Phase::Closed;
    asio::error_code ignored;
    socket.close(ignored);
    timer.cancel();
    --server.open;
    server.sessions.erase(place);  // may drop the last owner but for the caller's handler
  }
};

void Server::Impl::accept() {
  acceptor.async_accept([this](const asio::error_code& code, tcp::socket socket) {
    if (closing || code == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!code) take(std::move(socket));
    accept();
  });
}

void Server::Impl::take(tcp::socket socket) {
  if (sessions.size() >= config.limits.connections) {
    // Room is made by dropping the oldest connection whose request has not arrived: a flood of
    // idle or slow connections then costs its own members their place, never a quick request.
    std::shared_ptr<Session> oldest;
    for (const auto& session : sessions) {
      if (session->phase == Session::Phase::Head || session->phase == Session::Phase::Linger) {
        oldest = session;
        break;
      }
    }
    if (!oldest) {
      asio::error_code ignored;
      socket.close(ignored);
      return;
    }
    oldest->close();
  }
  auto session = std::make_shared<Session>(*this, std::move(socket));
  sessions.push_back(session);
  session->place = std::prev(sessions.end());
  ++open;
  session->begin();
}

void Server::Impl::tick() {
  ticker.expires_after(config.limits.tick);
  ticker.async_wait([this](const asio::error_code& code) {
    if (code || closing) return;
    if (viewer_count > 0) broadcast();
    tick();
  });
}

void Server::Impl::broadcast() {
  std::string state = status_json(view.snapshot());
  std::string event;
  bool keep_alive = false;
  if (state != last_state) {
    event = event_bytes(state);
    last_state = std::move(state);
  } else if (Clock::now() - last_sent >= kKeepAlive) {
    event = ": still here\n\n";
    keep_alive = true;
  } else {
    return;
  }
  last_sent = Clock::now();
  // A copy of the list: a viewer whose write fails at once closes and leaves it.
  const std::vector<std::shared_ptr<Session>> all(sessions.begin(), sessions.end());
  for (const auto& session : all) {
    // A keep-alive never takes the place of a state still waiting to be sent.
    if (session->phase != Session::Phase::Viewer || (keep_alive && session->writing)) continue;
    session->write(event);
  }
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  stop();
}

ServeResult<std::unique_ptr<Server>> Server::start(const ServeConfig& config,
                                                   const StationView& view) {
  if (auto checked = check_config(config); !checked) return tl::unexpected(checked.error());
  auto impl = std::make_unique<Impl>(config, view);
  const std::string where = address_text(config.address, config.port);
  auto failed = [&](const asio::error_code& code) {
    return tl::unexpected(ServeError{"cannot listen on " + where + ": " + system_text(code)});
  };
  asio::error_code code;
  const asio::ip::address address = asio::ip::make_address(config.address, code);
  if (code) return failed(code);
  const tcp::endpoint endpoint(address, config.port);
  impl->acceptor.open(endpoint.protocol(), code);
  if (code) return failed(code);
  platform::hold_listen_port(static_cast<std::intptr_t>(impl->acceptor.native_handle()));
  impl->acceptor.bind(endpoint, code);
  if (code) return failed(code);
  impl->acceptor.listen(asio::socket_base::max_listen_connections, code);
  if (code) return failed(code);
  impl->bound_port = impl->acceptor.local_endpoint(code).port();
  impl->accept();
  impl->tick();
  Impl& running = *impl;
  impl->thread = std::thread([&running] { running.context.run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  Impl& impl = *impl_;
  asio::post(impl.context, [&impl] {
    impl.closing = true;
    asio::error_code ignored;
    impl.acceptor.close(ignored);
    impl.ticker.cancel();
    const std::vector<std::shared_ptr<Session>> all(impl.sessions.begin(), impl.sessions.end());
    for (const auto& session : all) session->close();
  });
  if (impl.thread.joinable()) impl.thread.join();
}

std::uint16_t Server::port() const {
  return impl_->bound_port;
}
std::size_t Server::open_connections() const {
  return impl_->open;
}
std::size_t Server::viewers() const {
  return impl_->viewer_count;
}

}  // namespace velmora::serve

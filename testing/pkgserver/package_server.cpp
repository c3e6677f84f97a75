#include "package_server.h"

#include <sys/socket.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "test_certificates.h"

namespace pkgserver {
namespace {

using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

constexpr std::string_view kDirectPrefix = "/_direct";
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kManifestLimit = 10 * 1024 * 1024;

struct Request {
  std::string method;
  std::string path;
  std::string user_agent;
};

}  // namespace

std::optional<Fault> parse_fault(std::string_view name) {
  static const std::map<std::string_view, Fault> kNames = {
      {"none", Fault::None},
      {"not-found", Fault::NotFound},
      {"short-body", Fault::ShortBody},
      {"no-content-length", Fault::NoContentLength},
      {"chunked", Fault::Chunked},
      {"plus-length", Fault::PlusLength},
      {"redirect-https", Fault::RedirectHttps},
      {"redirect-http", Fault::RedirectHttp},
      {"slow-body", Fault::SlowBody},
      {"huge-manifest", Fault::HugeManifest},
  };
  const auto found = kNames.find(name);
  if (found == kNames.end()) return std::nullopt;
  return found->second;
}

struct PackageServer::State {
  ServerOptions options;
  TestCertificates certificates;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread accept_thread;

  mutable std::mutex mutex;
  std::map<std::string, Fault> faults;
  std::vector<std::string> requests;
  std::vector<std::string> user_agents;

  struct Connection {
    std::shared_ptr<TlsStream> stream;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<Connection> connections;  // guarded by mutex

  void accept_loop() {
    while (!stopping) {
      auto stream = std::make_shared<TlsStream>(io, tls);
      asio::error_code ec;
      acceptor.accept(stream->lowest_layer(), ec);
      if (ec || stopping) break;
      std::lock_guard lock(mutex);
      reap_finished();
      Connection& connection = connections.emplace_back();
      connection.stream = stream;
      connection.thread = std::thread([this, stream, &connection] {
        serve(*stream);
        connection.done = true;
      });
    }
  }

  void reap_finished() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  void stop() {
    stopping = true;
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    if (accept_thread.joinable()) accept_thread.join();
    std::list<Connection> remaining;
    {
      std::lock_guard lock(mutex);
      for (Connection& connection : connections) {
        ::shutdown(connection.stream->lowest_layer().native_handle(), SHUT_RDWR);
      }
      remaining.splice(remaining.end(), connections);
    }
    for (Connection& connection : remaining) connection.thread.join();
  }

  Fault fault_for(const std::string& path) const {
    std::lock_guard lock(mutex);
    const auto found = faults.find(path);
    return found == faults.end() ? Fault::None : found->second;
  }

  static std::optional<Request> read_request(TlsStream& stream) {
    std::string head;
    char byte;
    while (head.size() < 16384 && !head.ends_with("\r\n\r\n")) {
      asio::error_code ec;
      if (asio::read(stream, asio::buffer(&byte, 1), ec) != 1) return std::nullopt;
      head.push_back(byte);
    }
    const std::size_t first_space = head.find(' ');
    const std::size_t second_space = head.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) return std::nullopt;
    Request request{head.substr(0, first_space),
                    head.substr(first_space + 1, second_space - first_space - 1),
                    {}};
    request.path = request.path.substr(0, request.path.find('?'));
    for (std::size_t line = head.find("\r\n"); line != std::string::npos;) {
      const std::size_t end = head.find("\r\n", line + 2);
      if (end == std::string::npos) break;
      const std::string header = head.substr(line + 2, end - line - 2);
      const std::size_t colon = header.find(':');
      std::string name = header.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (colon != std::string::npos && name == "user-agent") {
        request.user_agent = header.substr(header.find_first_not_of(' ', colon + 1));
      }
      line = end;
    }
    return request;
  }

  static bool send(TlsStream& stream, std::string_view bytes) {
    asio::error_code ec;
    asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  static std::string head(int status, std::string_view reason, std::string_view extra) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" +
           std::string(extra) + "Connection: close\r\n\r\n";
  }

  void serve(TlsStream& stream) {
    asio::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    const auto request = read_request(stream);
    if (request) respond(stream, *request);
    stream.shutdown(ec);  // close_notify, so a body that ends with the connection ends cleanly
    stream.lowest_layer().close(ec);
  }

  void respond(TlsStream& stream, const Request& request) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(request.path);
      user_agents.push_back(request.user_agent);
    }
    std::string path = request.path;
    Fault fault = Fault::None;
    if (path.starts_with(kDirectPrefix)) {
      path.erase(0, kDirectPrefix.size());
    } else {
      fault = fault_for(path);
    }
    if (request.method != "GET") {
      send(stream, head(405, "Method Not Allowed", "Content-Length: 0\r\n"));
      return;
    }
    const std::string authority = "127.0.0.1:" + std::to_string(port);
    if (fault == Fault::RedirectHttps || fault == Fault::RedirectHttp) {
      const std::string scheme = fault == Fault::RedirectHttps ? "https" : "http";
      send(stream, head(302, "Found",
                        "Location: " + scheme + "://" + authority + std::string(kDirectPrefix) +
                            path + "\r\nContent-Length: 0\r\n"));
      return;
    }
    if (fault == Fault::HugeManifest) {
      std::string body = "{\"Version\": \"1.0.0\", \"version\": 1}";
      body.resize(kManifestLimit + 1, ' ');
      send(stream,
           head(200, "OK", "Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
      return;
    }
    const std::filesystem::path file = resolve(path);
    std::ifstream in(file, std::ios::binary);
    if (fault == Fault::NotFound || file.empty() || !in) {
      send(stream, head(404, "Not Found", "Content-Length: 9\r\n") + "not found");
      return;
    }
    const std::uint64_t size = std::filesystem::file_size(file);
    std::string extra = "Content-Type: application/octet-stream\r\n";
    std::uint64_t to_send = size;
    switch (fault) {
      case Fault::NoContentLength:
        break;
      case Fault::Chunked:
        extra += "Transfer-Encoding: chunked\r\n";
        break;
      case Fault::PlusLength:
        extra += "Content-Length: +" + std::to_string(size) + "\r\n";
        break;
      case Fault::ShortBody:
        extra += "Content-Length: " + std::to_string(size) + "\r\n";
        to_send = size / 2;
        break;
      default:
        extra += "Content-Length: " + std::to_string(size) + "\r\n";
        break;
    }
    if (!send(stream, head(200, "OK", extra))) return;

    const bool chunked = fault == Fault::Chunked;
    const std::uint64_t piece =
        fault == Fault::SlowBody ? std::max<std::uint64_t>(1, (size + 19) / 20) : kChunk;
    std::vector<char> buffer(std::min<std::uint64_t>(piece, kChunk));
    std::uint64_t sent = 0;
    while (sent < to_send && !stopping) {
      std::uint64_t piece_left = std::min(piece, to_send - sent);
      while (piece_left > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece_left, buffer.size()));
        in.read(buffer.data(), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) return;
        std::string_view data(buffer.data(), got);
        if (chunked) {
          char size_line[32];
          std::snprintf(size_line, sizeof size_line, "%zx\r\n", got);
          if (!send(stream, size_line) || !send(stream, data) || !send(stream, "\r\n")) return;
        } else if (!send(stream, data)) {
          return;
        }
        sent += got;
        piece_left -= got;
      }
      if (fault == Fault::SlowBody && sent < to_send) {
        for (int i = 0; i < 25 && !stopping; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    }
    if (chunked) send(stream, "0\r\n\r\n");
  }

  // Maps a request path to a file under the root; empty for anything that leaves the root.
  std::filesystem::path resolve(const std::string& path) const {
    if (path.empty() || path.front() != '/' || path.find("..") != std::string::npos ||
        path.find('\\') != std::string::npos) {
      return {};
    }
    std::filesystem::path file = options.root / path.substr(1);
    if (!std::filesystem::is_regular_file(file)) return {};
    return file;
  }
};

PackageServer::PackageServer(ServerOptions options) : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.options = std::move(options);
  state.certificates = make_test_certificates(state.options.cert_dir);
  state.tls.use_certificate_chain_file(state.certificates.server_cert.string());
  state.tls.use_private_key_file(state.certificates.server_key.string(), asio::ssl::context::pem);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), state.options.port);
  state.acceptor.open(endpoint.protocol());
  state.acceptor.set_option(tcp::acceptor::reuse_address(true));
  state.acceptor.bind(endpoint);
  state.acceptor.listen();
  state.port = state.acceptor.local_endpoint().port();
  state.accept_thread = std::thread([&state] { state.accept_loop(); });
}

PackageServer::~PackageServer() {
  state_->stop();
}

std::uint16_t PackageServer::port() const {
  return state_->port;
}

std::string PackageServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(state_->port);
}

const std::filesystem::path& PackageServer::ca_file() const {
  return state_->certificates.ca_file;
}

void PackageServer::set_fault(const std::string& path, Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults[path] = fault;
}

void PackageServer::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

std::vector<std::string> PackageServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace pkgserver

namespace pkgserver {

std::vector<std::string> PackageServer::user_agents() const {
  std::lock_guard lock(state_->mutex);
  return state_->user_agents;
}

}  // namespace pkgserver

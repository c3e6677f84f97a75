#include "package_server.h"

#include <openssl/evp.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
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
constexpr std::string_view kSidecarSuffix = ".sha256";

struct Request {
  std::string method;
  std::string path;
  std::string user_agent;
  std::string range;
  std::string if_range;
};

// How a response leaves its connection.
enum class Ending { Clean, Abrupt };

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

std::string file_sha256(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!in || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("cannot hash " + file.string());
  }
  std::vector<char> buffer(kChunk);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex(digest, length);
}

// The single range of a "bytes=FIRST-[LAST]" header; nullopt for anything else.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_range(
    const std::string& value) {
  if (!value.starts_with("bytes=")) return std::nullopt;
  const std::string spec = value.substr(6);
  const std::size_t dash = spec.find('-');
  if (dash == std::string::npos || dash == 0 ||
      spec.find_first_not_of("0123456789-") != std::string::npos ||
      spec.find('-', dash + 1) != std::string::npos) {
    return std::nullopt;
  }
  const std::uint64_t first = std::stoull(spec.substr(0, dash));
  if (dash + 1 == spec.size()) return std::make_pair(first, std::nullopt);
  const std::uint64_t last = std::stoull(spec.substr(dash + 1));
  if (last < first) return std::nullopt;
  return std::make_pair(first, std::optional<std::uint64_t>(last));
}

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
      {"stall-body", Fault::StallBody},
      {"stall-headers", Fault::StallHeaders},
      {"cut-body", Fault::CutBody},
      {"no-ranges", Fault::NoRanges},
      {"wrong-sidecar", Fault::WrongSidecar},
      {"bare-sidecar", Fault::BareSidecar},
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
  std::vector<LoggedRequest> log;
  std::condition_variable stall_ended;
  std::uint64_t stall_generation = 0;  // advanced by end_stalls()
  struct Digest {
    std::uint64_t size;
    std::int64_t mtime;
    std::string hex;
  };
  std::map<std::string, Digest> digests;  // made sidecars, by file
  // When the shared link is free again for the next body bytes (bytes_per_second).
  std::chrono::steady_clock::time_point link_free_at{};

  // Waits until `bytes` more have had their time on the shared link.
  void pace(std::size_t bytes) {
    if (options.bytes_per_second == 0) return;
    const auto duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) /
                                      static_cast<double>(options.bytes_per_second)));
    std::chrono::steady_clock::time_point done;
    {
      std::lock_guard lock(mutex);
      const auto now = std::chrono::steady_clock::now();
      link_free_at = std::max(link_free_at, now) + duration;
      done = link_free_at;
    }
    std::this_thread::sleep_until(done);
  }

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
        // Closed under the mutex: stop() shuts down the sockets still open, and must never reach
        // a descriptor this thread has closed, which the system may have given to another socket.
        std::lock_guard closing(mutex);
        asio::error_code ec;
        stream->lowest_layer().close(ec);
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
    {
      std::lock_guard lock(mutex);
      ++stall_generation;
    }
    stall_ended.notify_all();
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
    Request request;
    request.method = head.substr(0, first_space);
    request.path = head.substr(first_space + 1, second_space - first_space - 1);
    request.path = request.path.substr(0, request.path.find('?'));
    for (std::size_t line = head.find("\r\n"); line != std::string::npos;) {
      const std::size_t end = head.find("\r\n", line + 2);
      if (end == std::string::npos) break;
      const std::string header = head.substr(line + 2, end - line - 2);
      const std::size_t colon = header.find(':');
      std::string name = header.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (colon != std::string::npos) {
        const std::size_t start = header.find_first_not_of(' ', colon + 1);
        const std::string value = start == std::string::npos ? "" : header.substr(start);
        if (name == "user-agent") request.user_agent = value;
        if (name == "range") request.range = value;
        if (name == "if-range") request.if_range = value;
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
    const Ending ending = request ? respond(stream, *request) : Ending::Clean;
    if (ending == Ending::Abrupt) {
      // A reset instead of TLS's close_notify and TCP's orderly close.
      stream.lowest_layer().set_option(asio::socket_base::linger(true, 0), ec);
    } else {
      stream.shutdown(ec);  // close_notify, so a body that ends with the connection ends cleanly
    }
  }

  // Waits until end_stalls() or the server stops.
  void wait_for_stall_end() {
    std::unique_lock lock(mutex);
    const std::uint64_t generation = stall_generation;
    stall_ended.wait(lock, [&] { return stopping || stall_generation != generation; });
  }

  static std::string etag_for(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    const auto mtime = std::filesystem::last_write_time(file, ec).time_since_epoch().count();
    char text[64];
    std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(mtime));
    return text;
  }

  // The sidecar made for `file`: its digest (computed once per size and time), two blanks and
  // its name, or what `fault` asks for instead.
  std::string sidecar_for(const std::filesystem::path& file, Fault fault) {
    const std::uint64_t size = std::filesystem::file_size(file);
    const std::int64_t mtime = std::filesystem::last_write_time(file).time_since_epoch().count();
    std::string digest;
    {
      std::lock_guard lock(mutex);
      const auto found = digests.find(file.string());
      if (found != digests.end() && found->second.size == size && found->second.mtime == mtime) {
        digest = found->second.hex;
      }
    }
    if (digest.empty()) {
      digest = file_sha256(file);
      std::lock_guard lock(mutex);
      digests[file.string()] = {size, mtime, digest};
    }
    if (fault == Fault::WrongSidecar) digest[0] = digest[0] == '0' ? '1' : '0';
    if (fault == Fault::BareSidecar) return digest + "\n";
    return digest + "  " + file.filename().string() + "\n";
  }

  Ending respond(TlsStream& stream, const Request& request) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(request.path);
      user_agents.push_back(request.user_agent);
      log.push_back({request.path, request.range, request.if_range});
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
      return Ending::Clean;
    }
    if (fault == Fault::StallHeaders) {
      wait_for_stall_end();
      return Ending::Abrupt;
    }
    const std::string authority = "127.0.0.1:" + std::to_string(port);
    if (fault == Fault::RedirectHttps || fault == Fault::RedirectHttp) {
      const std::string scheme = fault == Fault::RedirectHttps ? "https" : "http";
      send(stream, head(302, "Found",
                        "Location: " + scheme + "://" + authority + std::string(kDirectPrefix) +
                            path + "\r\nContent-Length: 0\r\n"));
      return Ending::Clean;
    }
    if (fault == Fault::HugeManifest) {
      std::string body = "{\"Version\": \"1.0.0\", \"version\": 1}";
      body.resize(kManifestLimit + 1, ' ');
      send(stream,
           head(200, "OK", "Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
      return Ending::Clean;
    }
    std::filesystem::path file = resolve(path);
    std::string etag;
    std::unique_ptr<std::istream> in;
    std::uint64_t size = 0;
    if (!file.empty()) {
      etag = etag_for(file);
      in = std::make_unique<std::ifstream>(file, std::ios::binary);
      size = std::filesystem::file_size(file);
    } else if (path.ends_with(kSidecarSuffix)) {
      const std::filesystem::path target =
          resolve(path.substr(0, path.size() - kSidecarSuffix.size()));
      if (!target.empty()) {
        const std::string sidecar = sidecar_for(target, fault);
        etag = etag_for(target);
        etag.insert(etag.size() - 1, "-sha256");
        size = sidecar.size();
        in = std::make_unique<std::istringstream>(sidecar);
      }
    }
    if (fault == Fault::NotFound || !in || !*in) {
      send(stream, head(404, "Not Found", "Content-Length: 9\r\n") + "not found");
      return Ending::Clean;
    }

    // A single range, unless ranges are off or If-Range names another version of the file.
    int status = 200;
    std::uint64_t first = 0;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    std::string extra = "Content-Type: application/octet-stream\r\nETag: " + etag + "\r\n";
    if (fault != Fault::NoRanges) {
      extra += "Accept-Ranges: bytes\r\n";
      const auto range = parse_range(request.range);
      if (range && (request.if_range.empty() || request.if_range == etag)) {
        if (range->first >= size) {
          send(stream, head(416, "Range Not Satisfiable",
                            "Content-Range: bytes */" + std::to_string(size) +
                                "\r\nContent-Length: 0\r\n"));
          return Ending::Clean;
        }
        status = 206;
        first = range->first;
        last = std::min(range->second.value_or(size - 1), size - 1);
        extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                 "/" + std::to_string(size) + "\r\n";
        in->seekg(static_cast<std::streamoff>(first));
      }
    }
    const std::uint64_t length = size == 0 ? 0 : last - first + 1;
    std::uint64_t to_send = length;
    switch (fault) {
      case Fault::NoContentLength:
        break;
      case Fault::Chunked:
        extra += "Transfer-Encoding: chunked\r\n";
        break;
      case Fault::PlusLength:
        extra += "Content-Length: +" + std::to_string(length) + "\r\n";
        break;
      case Fault::ShortBody:
      case Fault::StallBody:
      case Fault::CutBody:
        extra += "Content-Length: " + std::to_string(length) + "\r\n";
        to_send = length / 2;
        break;
      default:
        extra += "Content-Length: " + std::to_string(length) + "\r\n";
        break;
    }
    if (!send(stream, head(status, status == 206 ? "Partial Content" : "OK", extra))) {
      return Ending::Clean;
    }

    const bool chunked = fault == Fault::Chunked;
    const std::uint64_t piece =
        fault == Fault::SlowBody ? std::max<std::uint64_t>(1, (length + 19) / 20) : kChunk;
    std::vector<char> buffer(std::min<std::uint64_t>(piece, kChunk));
    std::uint64_t sent = 0;
    while (sent < to_send && !stopping) {
      std::uint64_t piece_left = std::min(piece, to_send - sent);
      while (piece_left > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece_left, buffer.size()));
        in->read(buffer.data(), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(in->gcount());
        if (got == 0) return Ending::Clean;
        pace(got);
        std::string_view data(buffer.data(), got);
        if (chunked) {
          char size_line[32];
          std::snprintf(size_line, sizeof size_line, "%zx\r\n", got);
          if (!send(stream, size_line) || !send(stream, data) || !send(stream, "\r\n")) {
            return Ending::Clean;
          }
        } else if (!send(stream, data)) {
          return Ending::Clean;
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
    if (fault == Fault::StallBody) {
      wait_for_stall_end();
      return Ending::Abrupt;
    }
    if (fault == Fault::CutBody) return Ending::Abrupt;
    if (chunked) send(stream, "0\r\n\r\n");
    return Ending::Clean;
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

std::vector<LoggedRequest> PackageServer::request_log() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::string PackageServer::etag(const std::string& path) const {
  const std::filesystem::path file = state_->resolve(path);
  return file.empty() ? std::string() : State::etag_for(file);
}

void PackageServer::end_stalls() {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->stall_generation;
  }
  state_->stall_ended.notify_all();
}

}  // namespace pkgserver

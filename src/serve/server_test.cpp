// The server over real TCP on loopback: what it answers, whom it refuses, and that a flood of
// idle, slow or oversized requests never keeps it from answering.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "report_file_checks.h"
#include "sample_records.h"
#include "serve/server.h"
#include "serve/station_files.h"

namespace velmora::serve {
namespace {

namespace fs = std::filesystem;
using Kind = record::DisplayOutcome::Kind;
using namespace std::chrono_literals;

constexpr std::string_view kHostile = "<img src=x onerror=alert(1)>";
constexpr std::string_view kToken = "s3cret-Token-0123456789";

// A station whose state the test sets; read on the server's thread.
class FakeStation final : public StationView {
 public:
  StationSnapshot snapshot() const override {
    std::lock_guard lock(mutex_);
    return snapshot_;
  }
  void set(StationSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
  }

 private:
  mutable std::mutex mutex_;
  StationSnapshot snapshot_;
};

class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() / ("velmora-serve-" + std::to_string(std::random_device()()));
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A client socket; reads give up after 20 s, so a server that never answers fails the test
// instead of hanging it.
class Client {
 public:
  explicit Client(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    timeval limit{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  // False once the peer has closed or reset the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Up to `size` bytes; empty at the end of the stream, on an error or after 20 s of silence.
  std::string read_some(std::size_t size = 65536) {
    std::string buffer(size, '\0');
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
  }
  std::string read_to_end() {
    std::string all;
    for (std::string piece = read_some(); !piece.empty(); piece = read_some()) all += piece;
    return all;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct Reply {
  int status = 0;
  std::string head;
  std::string body;

  // The value of the first header `name` (as the server spells it); empty when absent.
  std::string header(std::string_view name) const {
    const std::string key = "\r\n" + std::string(name) + ": ";
    const std::size_t at = head.find(key);
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

Reply parse_reply(const std::string& raw) {
  Reply reply;
  const std::size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  reply.head = raw.substr(0, end + 2);
  reply.body = raw.substr(end + 4);
  return reply;
}

Reply ask(std::uint16_t port, const std::string& request) {
  Client client(port);
  if (!client.send(request)) return {};
  return parse_reply(client.read_to_end());
}

Reply get(std::uint16_t port, std::string_view target, std::string_view headers = "") {
  return ask(port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                       std::to_string(port) + "\r\n" + std::string(headers) + "\r\n");
}

std::unique_ptr<Server> started(const StationView& view, ServeConfig config = {}) {
  auto server = Server::start(config, view);
  EXPECT_TRUE(server) << (server ? "" : server.error().message());
  return server ? std::move(*server) : nullptr;
}

StationSnapshot one_failure(const fs::path& folder) {
  StationSnapshot snapshot;
  snapshot.displays = {
      {.serial = "R1",
       .port = "1-1",
       .model = std::string(kHostile),
       .task = "Installing the app",
       .percent = 30,
       .elapsed_ms = 4'200},
      {.serial = "F1",
       .port = "1-2",
       .model = "Board",
       .task = "Setting the time zone",
       .elapsed_ms = 8'000,
       .end = record::DisplayOutcome{Kind::Failed},
       .reason = "timed out",
       .support_log = (folder / "rec.d" / "F1-1.log").string()},
  };
  return snapshot;
}

// Polls `done` for up to 20 s; the test fails on the assertion after it, never on a time.
template <class Done>
bool eventually(Done&& done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

TEST(Server, StatusJsonAndPageFromASnapshot) {
  TempFolder folder;
  FakeStation station;
  station.set(one_failure(folder.path()));
  const auto server = started(station);
  ASSERT_TRUE(server);

  const Reply json = get(server->port(), "/status.json");
  ASSERT_EQ(json.status, 200) << json.head;
  EXPECT_EQ(json.header("Content-Type"), "application/json");
  EXPECT_EQ(json.header("Cache-Control"), "no-store");
  const auto state = nlohmann::json::parse(json.body);
  EXPECT_EQ(state["counts"]["failed"], 1);
  EXPECT_EQ(state["counts"]["running"], 1);
  EXPECT_EQ(state["displays"][0]["serial"], "F1");
  EXPECT_EQ(state["displays"][0]["support_log"], "/logs/F1-1.log");
  EXPECT_EQ(state["displays"][1]["model"], kHostile);

  const Reply page = get(server->port(), "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body.find(kHostile), std::string::npos);
  // The script runs only with the nonce the policy names, and each page has its own.
  const std::string policy = page.header("Content-Security-Policy");
  const std::size_t at = policy.find("'nonce-");
  ASSERT_NE(at, std::string::npos) << policy;
  const std::string nonce = policy.substr(at + 7, policy.find('\'', at + 7) - at - 7);
  EXPECT_NE(page.body.find("<script nonce=\"" + nonce + "\">"), std::string::npos);
  EXPECT_EQ(get(server->port(), "/").header("Content-Security-Policy").find(nonce),
            std::string::npos);

  const Reply head = ask(server->port(), "HEAD /status.json HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(json.body.size()));
  EXPECT_EQ(head.body, "");
}

TEST(Server, ReportsFromTheRecordFile) {
  TempFolder folder;
  const fs::path record = folder.path() / "install-record.jsonl";
  const auto samples = report_samples::sample_records();
  write_file(record, report_samples::record_text(samples));
  FakeStation station;
  StationSnapshot snapshot;
  snapshot.record_file = record.string();
  station.set(snapshot);
  const auto server = started(station);
  ASSERT_TRUE(server);

  const Reply csv = get(server->port(), "/report.csv");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
  write_file(folder.path() / "report.csv", csv.body);
  const report_files::Ran read = report_files::checks(
      {"csv", (folder.path() / "report.csv").string(), std::to_string(samples.size())},
      folder.path());
  EXPECT_EQ(read.status, 0) << read.out << read.err;

  const Reply xml = get(server->port(), "/report.xml");
  ASSERT_EQ(xml.status, 200);
  write_file(folder.path() / "report.xml", xml.body);
  const report_files::Ran valid =
      report_files::validate_junit(folder.path() / "report.xml", folder.path());
  EXPECT_EQ(valid.status, 0) << valid.err;

  const Reply html = get(server->port(), "/report.html");
  ASSERT_EQ(html.status, 200);
  EXPECT_NE(html.body.find("<h1>Install record report</h1>"), std::string::npos);
  EXPECT_NE(html.header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  for (const auto& sample : samples) {
    if (sample.device.serial.find_first_of("<>&\"'") == std::string::npos) {
      EXPECT_NE(html.body.find(sample.device.serial), std::string::npos) << sample.device.serial;
    }
  }

  // A station that keeps no record has no report; one whose record is not written yet has an
  // empty one.
  station.set({});
  EXPECT_EQ(get(server->port(), "/report.csv").status, 404);
  snapshot.record_file = (folder.path() / "not-yet.jsonl").string();
  station.set(snapshot);
  const Reply empty = get(server->port(), "/report.csv");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(std::count(empty.body.begin(), empty.body.end(), '\n'), 1);

  // A record too large to report in memory is left to --report (a sparse file: nothing is read).
  const fs::path huge = folder.path() / "huge.jsonl";
  write_file(huge, "");
  fs::resize_file(huge, kServedRecordLimit + 1);
  snapshot.record_file = huge.string();
  station.set(snapshot);
  const Reply refused = get(server->port(), "/report.html");
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("--report"), std::string::npos);
}

TEST(Server, SupportLogsByNameOnly) {
  TempFolder folder;
  fs::create_directories(folder.path() / "rec.d");
  write_file(folder.path() / "rec.d" / "F1-1.log", "shell: getprop\n-> nothing\n");
  write_file(folder.path() / "rec.d" / "other.log", "not named by the station\n");
  write_file(folder.path() / "secret.txt", "secret\n");
  FakeStation station;
  station.set(one_failure(folder.path()));
  const auto server = started(station);
  ASSERT_TRUE(server);

  const Reply log = get(server->port(), "/logs/F1-1.log");
  ASSERT_EQ(log.status, 200);
  EXPECT_EQ(log.body, "shell: getprop\n-> nothing\n");
  EXPECT_EQ(log.header("Content-Type"), "text/plain; charset=utf-8");
  for (const std::string_view target :
       {"/logs/other.log", "/logs/../secret.txt", "/logs/..%2Fsecret.txt",
        "/logs/%2e%2e/secret.txt", "/logs/..%2f..%2frec.d%2fF1-1.log", "/logs/", "/logs",
        "/logs/F1-1.log/", "/logs/%2Fetc%2Fpasswd", "/rec.d/F1-1.log", "/logs/F1-1.log%00"}) {
    const Reply refused = get(server->port(), target);
    EXPECT_EQ(refused.status, 404) << target;
    EXPECT_EQ(refused.body.find("secret"), std::string::npos) << target;
  }
}

TEST(Server, MethodsOtherThanReadingAreRefused) {
  FakeStation station;
  const auto server = started(station);
  ASSERT_TRUE(server);
  for (const std::string_view method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "get"}) {
    const Reply reply = ask(server->port(), std::string(method) +
                                                " / HTTP/1.1\r\nHost: localhost\r\n"
                                                "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(reply.status, 405) << method;
    EXPECT_EQ(reply.header("Allow"), "GET, HEAD") << method;
  }
  EXPECT_EQ(get(server->port(), "/nothing").status, 404);
  EXPECT_EQ(ask(server->port(), "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n").status, 400);
  EXPECT_EQ(ask(server->port(), "GET / HTTP/3.0\r\nHost: localhost\r\n\r\n").status, 505);
}

TEST(Server, HostMustBeLoopbackOnLoopback) {
  FakeStation station;
  const auto server = started(station);
  ASSERT_TRUE(server);
  const std::string port = std::to_string(server->port());
  const struct {
    std::string host;  // empty: no Host header
    int status;
  } cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"[::1]:" + port, 200},
      {"station.localhost", 200},
      {"", 403},
      {"evil.example:" + port, 403},
      {"127.0.0.1.evil.example", 403},
      {"192.168.1.10:" + port, 403},
  };
  for (const auto& c : cases) {
    const std::string host = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
    const Reply reply = ask(server->port(), "GET /status.json HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(reply.status, c.status) << c.host;
  }
}

TEST(Server, TokenRules) {
  FakeStation station;
  TempFolder folder;
  station.set(one_failure(folder.path()));
  ServeConfig config;
  config.token = std::string(kToken);
  const auto server = started(station, config);
  ASSERT_TRUE(server);
  const std::string token(kToken);
  const std::string wrong = token.substr(0, token.size() - 1) + "X";
  const struct {
    std::string target;
    std::string headers;
    int status;
  } cases[] = {
      {"/status.json", "", 401},
      {"/status.json", "Authorization: Bearer " + wrong + "\r\n", 401},
      {"/status.json", "Authorization: Bearer " + token.substr(1) + "\r\n", 401},
      {"/status.json", "Authorization: Basic " + token + "\r\n", 401},
      {"/status.json", "Authorization: Bearer " + token + "\r\n", 200},
      {"/status.json", "Cookie: velmora_serve=" + wrong + "\r\n", 401},
      {"/status.json", "Cookie: theme=dark; velmora_serve=" + token + "\r\n", 200},
      {"/status.json?token=" + wrong, "", 401},
      {"/logs/F1-1.log", "", 401},
      {"/report.csv", "", 401},
      {"/events", "", 401},
  };
  for (const auto& c : cases) {
    const Reply reply = get(server->port(), c.target, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.target << " " << c.headers;
    EXPECT_EQ(reply.head.find(token), std::string::npos) << c.target << " " << c.headers;
    if (c.status == 401) {
      EXPECT_EQ(reply.header("WWW-Authenticate"), "Bearer");
    }
  }

  // ?token= once: the cookie is set and the client sent back without the token in its address.
  const Reply once = get(server->port(), "/status.json?token=" + token);
  ASSERT_EQ(once.status, 303);
  EXPECT_EQ(once.header("Location"), "/status.json");
  const std::string cookie = once.header("Set-Cookie");
  EXPECT_EQ(cookie, "velmora_serve=" + token + "; Path=/; HttpOnly; SameSite=Strict");
  const Reply page =
      get(server->port(), "/", "Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\n");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find(token), std::string::npos);
  EXPECT_EQ(get(server->port(), "/?token=" + token + "&x=//evil.example").header("Location"), "/");
  EXPECT_EQ(get(server->port(), "//evil.example?token=" + token).header("Location"), "/");
}

TEST(Server, FloodOfIdleAndSlowConnectionsLeavesRoomForRequests) {
  FakeStation station;
  const auto server = started(station);
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<Client>> flood;
  for (int i = 0; i < 250; ++i) {
    flood.push_back(std::make_unique<Client>(server->port()));
    ASSERT_TRUE(flood.back()->connected()) << i;
    // Half idle, half sending a head that never ends.
    if (i % 2 == 1) flood.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 1; i < flood.size(); i += 2) flood[i]->send("a");
    EXPECT_EQ(get(server->port(), "/status.json").status, 200) << round;
    EXPECT_LE(server->open_connections(), 64U);
  }
}

TEST(Server, OversizedHeadIsRefusedAndTheNextRequestServed) {
  FakeStation station;
  const auto server = started(station);
  ASSERT_TRUE(server);
  {
    Client client(server->port());
    const std::string head =
        "GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n";
    client.send(head);
    const Reply reply = parse_reply(client.read_to_end());
    EXPECT_EQ(reply.status, 431);
  }
  {
    // Just over the limit in the request line alone.
    const Reply reply = ask(server->port(), "GET /" + std::string(16 * 1024, 'a') +
                                                " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(reply.status, 431);
  }
  EXPECT_EQ(get(server->port(), "/status.json").status, 200);
}

TEST(Server, DropsARequestThatNeverArrivesWhole) {
  FakeStation station;
  ServeConfig config;
  config.limits.head_time = 200ms;
  const auto server = started(station, config);
  ASSERT_TRUE(server);
  Client client(server->port());
  client.send("GET / HTTP/1.1\r\n");
  EXPECT_EQ(client.read_to_end(), "");  // closed without an answer
  EXPECT_TRUE(eventually([&] { return server->open_connections() == 0; }));
}

TEST(Server, ViewersFollowTheStationWithinTheirLimit) {
  TempFolder folder;
  FakeStation station;
  station.set(one_failure(folder.path()));
  ServeConfig config;
  config.limits.viewers = 2;
  const auto server = started(station, config);
  ASSERT_TRUE(server);
  const std::string request = "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n";
  Client first(server->port());
  first.send(request);
  std::string stream = first.read_some();
  while (stream.find("\n\n", stream.find("\r\n\r\n") + 4) == std::string::npos) {
    const std::string more = first.read_some();
    ASSERT_FALSE(more.empty());
    stream += more;
  }
  EXPECT_EQ(parse_reply(stream).header("Content-Type"), "text/event-stream");
  EXPECT_NE(stream.find("data: {\"counts\":"), std::string::npos);

  StationSnapshot changed = one_failure(folder.path());
  changed.displays[0].task = "Granting permissions";
  station.set(changed);
  stream.clear();
  while (stream.find("Granting permissions") == std::string::npos) {
    const std::string more = first.read_some();
    ASSERT_FALSE(more.empty());
    stream += more;
  }

  Client second(server->port());
  second.send(request);
  EXPECT_TRUE(eventually([&] { return server->viewers() == 2; }));
  EXPECT_EQ(ask(server->port(), request).status, 503);
}

TEST(Server, SlowViewerIsDropped) {
  FakeStation station;
  ServeConfig config;
  config.limits.write_time = 300ms;
  const auto server = started(station, config);
  ASSERT_TRUE(server);
  Client viewer(server->port(), 4096);
  viewer.send("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return server->viewers() == 1; }));
  // The station changes at every tick with more than socket buffers hold; the viewer never reads.
  StationSnapshot big;
  big.displays.push_back({.serial = "S", .reason = std::string(512 * 1024, 'r')});
  for (int i = 0; i < 400 && server->viewers() > 0; ++i) {
    big.displays[0].elapsed_ms = static_cast<std::uint64_t>(i) * 1000;
    station.set(big);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(server->viewers(), 0U);
  EXPECT_EQ(get(server->port(), "/status.json").status, 200);
}

TEST(Server, PortInUseIsNamedAndStopClosesThePort) {
  FakeStation station;
  auto first = started(station);
  ASSERT_TRUE(first);
  ServeConfig same;
  same.port = first->port();
  const auto second = Server::start(same, station);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("127.0.0.1:" + std::to_string(same.port)),
            std::string::npos)
      << second.error().message();

  Client open(same.port);  // a connection still open when the server stops
  open.send("GET / HTTP/1.1\r\n");
  ASSERT_TRUE(eventually([&] { return first->open_connections() == 1; }));
  first->stop();
  EXPECT_EQ(open.read_to_end(), "");
  EXPECT_FALSE(Client(same.port).connected());
  // The port is free again for the next run at once.
  auto again = started(station, same);
  ASSERT_TRUE(again);
  EXPECT_EQ(get(same.port, "/status.json").status, 200);
}

TEST(Server, StopEndsTheThreadWhateverIsUnderWay) {
  // A tick every millisecond, a viewer attached: a stop then always meets a tick under way.
  TempFolder folder;
  FakeStation station;
  station.set(one_failure(folder.path()));
  ServeConfig config;
  config.limits.tick = 1ms;
  for (int round = 0; round < 20; ++round) {
    const auto server = started(station, config);
    ASSERT_TRUE(server);
    Client viewer(server->port());
    viewer.send("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return server->viewers() == 1; }));
    server->stop();  // returns: a hang here is the fault
    EXPECT_EQ(server->open_connections(), 0U);
  }
}

TEST(Server, RefusesAConfigThatIsNotSafe) {
  FakeStation station;
  ServeConfig wide;
  wide.address = "0.0.0.0";
  const auto server = Server::start(wide, station);
  ASSERT_FALSE(server);
  EXPECT_NE(server.error().message().find("VELMORA_SERVE_TOKEN"), std::string::npos);
}

TEST(ServerPage, ChromiumShowsHostileTextAsText) {
  TempFolder folder;
  FakeStation station;
  station.set(one_failure(folder.path()));
  const auto server = started(station);
  ASSERT_TRUE(server);
  const report_files::Ran ran = report_files::run(
      {"/usr/bin/timeout", "120", "/usr/bin/chromium", "--headless", "--no-sandbox",
       "--disable-gpu", "--no-first-run", "--disable-background-networking",
       "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + (folder.path() / "profile").string(), "--dump-dom",
       "http://127.0.0.1:" + std::to_string(server->port()) + "/"},
      folder.path());
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("<img"), std::string::npos);
  EXPECT_NE(ran.out.find("<b id=\"n-running\">1</b>"), std::string::npos);
  EXPECT_NE(ran.out.find("href=\"/logs/F1-1.log\""), std::string::npos);
}

// The page as loaded shows no display; every later snapshot holds the hostile one, which only the
// page's script, following /events, can draw.
class LateStation final : public StationView {
 public:
  explicit LateStation(StationSnapshot later) : later_(std::move(later)) {}
  StationSnapshot snapshot() const override {
    return calls_.fetch_add(1) == 0 ? StationSnapshot{} : later_;
  }

 private:
  StationSnapshot later_;
  mutable std::atomic<int> calls_{0};
};

TEST(ServerPage, ScriptDrawsEventsAsText) {
  TempFolder folder;
  LateStation station(one_failure(folder.path()));
  const auto server = started(station);
  ASSERT_TRUE(server);
  const report_files::Ran ran =
      report_files::run({"/usr/bin/timeout", "120", "/usr/bin/python3", VELMORA_LIVE_DOM,
                         "http://127.0.0.1:" + std::to_string(server->port()) + "/",
                         (folder.path() / "profile").string(),
                         "document.getElementById('n-running').textContent == '1'", "30"},
                        folder.path());
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("<td>&lt;img src=x onerror=alert(1)&gt;</td>"), std::string::npos)
      << ran.out;
  EXPECT_EQ(ran.out.find("<img"), std::string::npos);
  EXPECT_NE(ran.out.find("<tr class=\"failure\"><td>F1</td>"), std::string::npos);
  EXPECT_NE(ran.out.find("<a href=\"/logs/F1-1.log\">support log</a>"), std::string::npos);
  EXPECT_NE(ran.out.find("<p id=\"none\" hidden=\"\">"), std::string::npos);
}

}  // namespace
}  // namespace velmora::serve

// A station served to a browser: the real installer with --watch --serve behind Debian's ADB
// server. Its /status.json while a display runs and once the others ended agrees with the
// console's summary, its record's CSV is served, and Ctrl-C closes the port. A listener beyond
// loopback without a token, or on a port in use, ends the run before any display is touched.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"
#include "installer_session.h"
#include "package_server.h"
#include "report_file_checks.h"
#include "scratch_folder.h"
#include "simulated_site.h"
#include "tmux_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kRunTimeout = 120s;
const std::string kApp = "io.velmora.epaper";
const std::string kLibrary = "/android/webview/v121/trichrome.apk";
// The counts' words as the console's summary gives them, and their keys in /status.json.
const std::vector<std::pair<std::string, std::string>> kBuckets = {
    {"installed", "installed"}, {"updated", "updated"}, {"left alone", "left_alone"},
    {"failed", "failed"},       {"refused", "refused"}, {"stopped", "stopped"}};

// A socket on 127.0.0.1, closed with the object.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Not a time the test asserts: a server that never answers fails the test instead of
    // hanging it.
    const timeval limit{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connect(std::uint16_t port) {
    const sockaddr_in address = loopback(port);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  // Binds 127.0.0.1:`port` (0: one the system picks) and listens; returns the port, 0 on failure.
  std::uint16_t listen(std::uint16_t port) {
    sockaddr_in address = loopback(port);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return 0;
    }
    return ntohs(address.sin_port);
  }
  int fd() const { return fd_; }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  int fd_;
};

// A port free a moment ago, for the installer to listen on.
std::uint16_t free_port() {
  Socket socket;
  return socket.listen(0);
}

struct Reply {
  int status = 0;  // 0: no answer
  std::string body;
};

Reply get(std::uint16_t port, const std::string& target) {
  Socket socket;
  if (!socket.connect(port)) return {};
  const std::string request = "GET " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  if (::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return {};
  }
  std::string raw;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(socket.fd(), buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, n);
  const std::size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return {};
  return {std::stoi(raw.substr(9, 3)), raw.substr(end + 4)};
}

std::size_t whole_lines(const fs::path& record) {
  if (!fs::exists(record)) return 0;
  const std::string text = read_file(record);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

devicesim::PackageSpec package(const std::string& name, const std::string& version,
                               std::int64_t code) {
  devicesim::PackageSpec spec;
  spec.name = name;
  spec.version_name = version;
  spec.version_code = code;
  return spec;
}

// A supported display with the current WebView, so that it fetches no WebView file.
devicesim::DeviceSpec current_webview(const std::string& serial) {
  devicesim::DeviceSpec spec;
  spec.serial = serial;
  devicesim::PackageSpec webview =
      package("com.google.android.webview", "121.0.6167.178", 616717800);
  webview.factory_version_name = "83.0.4103.120";
  spec.packages.push_back(webview);
  return spec;
}

// The result of each display of a /status.json by serial.
std::map<std::string, std::string> results(const json& status) {
  std::map<std::string, std::string> found;
  for (const json& row : status["displays"]) found[row["serial"]] = row["result"];
  return found;
}

// Polls `done` until it holds or the run's time is up.
template <class Done>
bool eventually(Done&& done) {
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

TEST(StationServe, StatusDuringAndAfterTheRunAgreesWithTheSummaryAndCtrlCClosesThePort) {
  if (!fs::exists(devicesim::kDebianAdb)) GTEST_SKIP() << "Debian's adb is not installed";
  SimulatedSite site("velmora-serve");
  std::ofstream(site.root() / "answers.json")
      << R"({"mode": "standard", "name": "wall-{serial}", "bootLogo": "minimal"})";
  auto env = site.environment();
  env["TERM"] = "xterm-256color";
  env["XDG_STATE_HOME"] = (site.root() / "state").string();
  const auto attach = [&](devicesim::DeviceSpec spec) {
    devicesim::Scenario scenario;
    scenario.devices = {std::move(spec)};
    return site.attach(site.listen(std::make_unique<devicesim::Simulator>(scenario)));
  };
  const std::uint16_t port = free_port();
  ASSERT_NE(port, 0);
  auto& terminal = site.start(
      {installer_path(), "--answers", (site.root() / "answers.json").string(), "--record",
       site.record_path().string(), "--watch", "--serve", "127.0.0.1:" + std::to_string(port)},
      env);
  ASSERT_TRUE(terminal.wait_for_text("http://127.0.0.1:" + std::to_string(port) + "/"))
      << terminal.screen();
  // Served before any display: no rows yet, every count zero.
  const Reply empty = get(port, "/status.json");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_TRUE(json::parse(empty.body)["displays"].empty()) << empty.body;

  // Rows name a display as the ADB server does, as the console's do.
  const std::string fresh = attach(current_webview("VLMNEW"));
  devicesim::DeviceSpec older = current_webview("VLMOLD");
  older.packages.push_back(package(kApp, "2.1.0", 20100));
  const std::string old = attach(older);
  devicesim::DeviceSpec other = current_webview("R52T30ABCDE");
  other.brand = "samsung";
  other.model = "SM-T500";
  const std::string unsupported = attach(other);
  // A newer app than the package server offers: installing the offered one is a downgrade.
  devicesim::DeviceSpec newer = current_webview("VLMFAIL");
  newer.packages.push_back(package(kApp, "9.9.9", 999999));
  const std::string failing = attach(newer);
  ASSERT_TRUE(eventually([&] { return whole_lines(site.record_path()) == 4; }))
      << terminal.screen();

  // Once those four ended: their rows, the failure first with its support log.
  json done;
  ASSERT_TRUE(eventually([&] {
    const Reply reply = get(port, "/status.json");
    if (reply.status != 200) return false;
    done = json::parse(reply.body);
    return done["counts"]["running"] == 0 && done["displays"].size() == 4;
  })) << done.dump();
  EXPECT_EQ(results(done), (std::map<std::string, std::string>{{fresh, "installed"},
                                                               {old, "updated"},
                                                               {unsupported, "left alone"},
                                                               {failing, "failed"}}));
  EXPECT_EQ(done["displays"][0]["serial"], failing);
  EXPECT_EQ(done["displays"][0]["failure"], true);
  EXPECT_NE(
      done["displays"][0]["reason"].get<std::string>().find("INSTALL_FAILED_VERSION_DOWNGRADE"),
      std::string::npos)
      << done.dump();
  // The record's CSV: a header and a line per display recorded.
  const Reply csv = get(port, "/report.csv");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'), 5) << csv.body;
  EXPECT_NE(csv.body.find("VLMFAIL"), std::string::npos) << csv.body;

  // A display whose WebView library comes slowly runs while it is watched.
  site.packages().set_fault(kLibrary, pkgserver::Fault::SlowBody);
  devicesim::DeviceSpec slow;
  slow.serial = "VLMSTOP";
  const std::string stopping = attach(slow);
  json during;
  ASSERT_TRUE(eventually([&] {
    const Reply reply = get(port, "/status.json");
    if (reply.status != 200) return false;
    during = json::parse(reply.body);
    return during["counts"]["running"] == 1;
  })) << during.dump();
  EXPECT_EQ(results(during)[stopping], "running");
  ASSERT_TRUE(eventually([&] {
    const auto paths = site.packages().requests();
    return std::find(paths.begin(), paths.end(), kLibrary) != paths.end();
  })) << terminal.screen();

  const auto installer = terminal.find_process(installer_path());
  ASSERT_TRUE(installer.has_value());
  ::kill(*installer, SIGINT);
  EXPECT_EQ(terminal.wait_for_exit(kRunTimeout), 1);
  const std::string screen = terminal.screen();
  const std::size_t summary = screen.find("Summary:");
  ASSERT_NE(summary, std::string::npos) << screen;
  // Bucket by bucket, the console's count is the page's once the others ended, and the running
  // display is the one Ctrl-C stopped.
  for (const auto& [word, key] : kBuckets) {
    std::smatch match;
    const std::string tail = screen.substr(summary);
    const int console = std::regex_search(tail, match, std::regex("(\\d+) " + word))
                            ? std::stoi(match[1].str())
                            : 0;
    const int served = during["counts"][key].get<int>() + (word == "stopped" ? 1 : 0);
    EXPECT_EQ(console, served) << word << "\n" << screen << "\n" << during.dump();
    EXPECT_EQ(done["counts"][key], during["counts"][key]) << word;
  }
  // The port closed with the station.
  Socket closed;
  EXPECT_FALSE(closed.connect(port));
}

// Debian's headless Chromium loads the station's page: a display's model holding markup shows as
// text, on the row the station drew and the page's script redrew.
TEST(StationServe, ChromiumShowsADisplaysHostileModelAsText) {
  if (!fs::exists(devicesim::kDebianAdb)) GTEST_SKIP() << "Debian's adb is not installed";
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed";
  SimulatedSite site("velmora-serve-page");
  std::ofstream(site.root() / "answers.json")
      << R"({"mode": "standard", "name": "wall-{serial}", "bootLogo": "minimal"})";
  auto env = site.environment();
  env["TERM"] = "xterm-256color";
  env["XDG_STATE_HOME"] = (site.root() / "state").string();
  const std::uint16_t port = free_port();
  ASSERT_NE(port, 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto& terminal = site.start(
      {installer_path(), "--answers", (site.root() / "answers.json").string(), "--record",
       site.record_path().string(), "--watch", "--serve", std::to_string(port)},
      env);
  ASSERT_TRUE(terminal.wait_for_text(address)) << terminal.screen();
  devicesim::DeviceSpec hostile = current_webview("VLMPAGE");
  hostile.model = "BDL<img src=x onerror=alert(1)>";
  devicesim::Scenario scenario;
  scenario.devices = {hostile};
  site.attach(site.listen(std::make_unique<devicesim::Simulator>(scenario)));
  ASSERT_TRUE(eventually([&] { return whole_lines(site.record_path()) == 1; }))
      << terminal.screen();

  const report_files::Ran ran =
      report_files::run({"/usr/bin/timeout", "120", "/usr/bin/python3", VELMORA_LIVE_DOM, address,
                         (site.root() / "profile").string(),
                         "document.getElementById('n-installed').textContent == '1' && "
                         "document.querySelectorAll('#rows tr').length == 1",
                         "30"},
                        site.root());
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("<td>BDL&lt;img src=x onerror=alert(1)&gt;</td>"), std::string::npos)
      << ran.out;
  EXPECT_EQ(ran.out.find("<img"), std::string::npos) << ran.out;

  const auto installer = terminal.find_process(installer_path());
  ASSERT_TRUE(installer.has_value());
  ::kill(*installer, SIGINT);
  EXPECT_EQ(terminal.wait_for_exit(kRunTimeout), 0) << terminal.screen();
}

// Refused before any display is touched: nothing in the record, status 2 naming what to set or
// the address.
TEST(StationServe, AListenerItCannotHaveEndsTheRunBeforeAnyDisplay) {
  if (!fs::exists(devicesim::kDebianAdb)) GTEST_SKIP() << "Debian's adb is not installed";
  SimulatedSite site("velmora-serve-refused");
  std::ofstream(site.root() / "answers.json")
      << R"({"mode": "standard", "name": "wall-{serial}", "bootLogo": "minimal"})";
  auto env = site.environment();
  env["XDG_STATE_HOME"] = (site.root() / "state").string();
  devicesim::Scenario scenario;
  scenario.devices = {current_webview("VLMNEW")};
  site.attach(site.listen(std::make_unique<devicesim::Simulator>(scenario)));
  Socket taken;
  const std::uint16_t busy = taken.listen(0);
  ASSERT_NE(busy, 0);
  const std::string in_use = "127.0.0.1:" + std::to_string(busy);
  const struct {
    std::string listen;
    std::string message;
  } cases[] = {
      {"0.0.0.0:" + std::to_string(free_port()), "VELMORA_SERVE_TOKEN"},
      {in_use, in_use},
  };
  for (const auto& c : cases) {
    const auto run = tmuxharness::run_plain(
        {installer_path(), "--answers", (site.root() / "answers.json").string(), "--record",
         site.record_path().string(), "--watch", "--serve", c.listen},
        env);
    EXPECT_EQ(run.exit_status, 2) << c.listen << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(whole_lines(site.record_path()), 0u) << c.listen;
    EXPECT_EQ(run.out.find("VLMNEW"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace e2e

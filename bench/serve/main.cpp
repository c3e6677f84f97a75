// The station's web server under the load of a busy station: 8 displays whose task, transfer
// percent and elapsed time change every 100 ms (as a running station's rows do), watched by 8 live
// pages (/events streams, read as they come by a child process) and, besides, one /status.json
// request a second. Measures the CPU the server takes (this process, whose only other work is
// the station's snapshot) over the run, as a share of one core, and the events each viewer got.
//   velmora-bench-serve [seconds (default 20)] [viewers (default 8)]
// Prints server_cpu_percent= (target under 2) and events_per_viewer_per_second=.
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serve/server.h"

namespace {

using namespace std::chrono_literals;
using velmora::serve::DisplayState;
using velmora::serve::StationSnapshot;

class BusyStation final : public velmora::serve::StationView {
 public:
  StationSnapshot snapshot() const override {
    std::lock_guard lock(mutex_);
    return snapshot_;
  }
  void step(int tick) {
    StationSnapshot next;
    for (int i = 0; i < 8; ++i) {
      DisplayState display;
      display.serial = "SERIAL" + std::to_string(i);
      display.port = "1-" + std::to_string(i + 1);
      display.model = "Board 13.3";
      display.task = tick % 50 < 25 ? "Installing the app" : "Installing the WebView";
      display.percent = (tick * 3 + i * 7) % 101;
      display.elapsed_ms = static_cast<std::uint64_t>(tick) * 100;
      next.displays.push_back(std::move(display));
    }
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(next);
  }

 private:
  mutable std::mutex mutex_;
  StationSnapshot snapshot_;
};

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The viewers, in a process of their own so their reading is not counted: each stream read as it
// comes until the parent ends them; exits with the events counted (divided by viewers) in a
// pipe.
void run_viewers(std::uint16_t port, int viewers, int seconds, int report_fd) {
  std::vector<pollfd> fds;
  const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < viewers; ++i) {
    const int fd = connect_to(port);
    if (fd < 0) std::_Exit(1);
    if (::send(fd, request.data(), request.size(), 0) < 0) std::_Exit(1);
    fds.push_back({fd, POLLIN, 0});
  }
  long events = 0;
  std::string buffer(65536, '\0');
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (pollfd& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      const ssize_t n = ::recv(p.fd, buffer.data(), buffer.size(), 0);
      for (ssize_t i = 0; i + 1 < n; ++i) {
        if (buffer[i] == '\n' && buffer[i + 1] == '\n') ++events;
      }
    }
  }
  const std::string text = std::to_string(events);
  if (::write(report_fd, text.data(), text.size()) < 0) std::_Exit(1);
  std::_Exit(0);
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int viewers = argc > 2 ? std::atoi(argv[2]) : 8;
  BusyStation station;
  station.step(0);
  auto server = velmora::serve::Server::start({}, station);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message().c_str());
    return 1;
  }
  const std::uint16_t port = (*server)->port();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 1;
  // The child only reads sockets; it touches nothing the server's thread holds.
  const pid_t child = ::fork();
  if (child == 0) run_viewers(port, viewers, seconds, pipe_fds[1]);
  ::close(pipe_fds[1]);

  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  for (int tick = 1; std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds);
       ++tick) {
    station.step(tick);
    if (tick % 10 == 0) {
      const int fd = connect_to(port);
      const std::string request = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      if (fd >= 0 && ::send(fd, request.data(), request.size(), 0) > 0) {
        char buffer[8192];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
      }
      if (fd >= 0) ::close(fd);
    }
    std::this_thread::sleep_for(100ms);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_before;
  int status = 0;
  ::waitpid(child, &status, 0);
  char text[32] = {};
  const ssize_t n = ::read(pipe_fds[0], text, sizeof text - 1);
  const long events = n > 0 ? std::atol(text) : 0;
  (*server)->stop();
  std::printf("seconds=%.1f viewers=%d\n", wall, viewers);
  std::printf("server_cpu_percent=%.2f\n", 100.0 * cpu / wall);
  std::printf("events_per_viewer_per_second=%.2f\n", static_cast<double>(events) / viewers / wall);
  return 0;
}

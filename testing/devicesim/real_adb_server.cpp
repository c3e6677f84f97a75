/*
 * Runs an adb server as a child process and drives it with further adb child processes that share
 * its port, HOME and TMPDIR. The constructor makes a folder and calls start_once() up to five
 * times; that spawns the server and asks it over TCP until it answers. Later work, from attach()
 * and wait_for_state() to the kill-server in stop(), goes through adb(), which spawns one command,
 * feeds it input and gathers its output. port_ and pid_ carry the shared state: port_ must be set
 * before environment() or adb() is used, and pid_ goes back to -1 once the child has been reaped.
 */
#include "devicesim/real_adb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <asio.hpp>

// POSIX leaves this declaration to the program; environment() walks the list.
extern char** environ;

namespace devicesim {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Variables of ours that would send a child adb elsewhere than this server.
constexpr const char* kDroppedVariables[] = {"ANDROID_ADB_SERVER_PORT",
                                             "ADB_SERVER_SOCKET",
                                             "ANDROID_SERIAL",
                                             "ADB_VENDOR_KEYS",
                                             "HOME",
                                             "TMPDIR"};

// The pid keeps test processes apart and the counter keeps servers within one process apart. A pid
// can come round again, so a folder left under the same name is emptied first.
fs::path fresh_folder() {
  static std::atomic<int> counter{0};
  const fs::path folder =
      fs::temp_directory_path() /
      ("velmora-realadb-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder / "home", ec);
  fs::create_directories(folder / "tmp", ec);
  return folder;
}

// Binding to port 0 lets the kernel choose. The acceptor closes on return, so the port is free
// only at that moment; 0 means that none was found.
std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  std::error_code ec;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec) return 0;
  return acceptor.local_endpoint(ec).port();
}

// Whether a server on the port answers "host:version" with OKAY.
bool answers(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  std::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return false;
  // An adb request starts with its length in four hex digits: "host:version" has 12 bytes, hence
  // 000c.
  asio::write(socket, asio::buffer(std::string("000chost:version")), ec);
  std::array<char, 4> status;
  if (!ec) asio::read(socket, asio::buffer(status), ec);
  return !ec && std::string_view(status.data(), 4) == "OKAY";
}

// A child with the given standard streams; returns its pid or -1 (errno set).
int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in_fd,
          int out_fd) {
  // posix_spawn wants null-terminated arrays of char*. The pointers borrow the strings of argv and
  // env, which outlive the call.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 stay open across exec, while the callers' descriptors carry O_CLOEXEC
  // and close there. The child thus starts without stray pipe ends.
  posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so it is put into errno for the callers.
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

// Follows the shell's convention: a child ended by SIGKILL (9) gives 128 + 9 = 137.
int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for the child until the deadline; its exit code, or nullopt when it still runs.
std::optional<int> wait_until(int pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    // The child is looked at before the clock, so one that has already ended is reported even when
    // the deadline is past.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return exit_code(status);
    // When waitpid itself fails there is no child to wait for; -1 counts as ended, not as still
    // running.
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

RealAdbServer::RealAdbServer(std::string adb) : adb_(std::move(adb)), folder_(fresh_folder()) {
  if (::access(adb_.c_str(), X_OK) != 0) {
    error_ = adb_ + " is not installed";
    return;
  }
  // Another test may take the free port between our look and the server's bind: try again.
  std::string why;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start_once(why)) return;
  }
  error_ = "the ADB server did not start: " + why;
}

// One attempt with a newly chosen port. When it returns false, why holds the reason and pid_ is
// -1, so the constructor can simply call it again.
bool RealAdbServer::start_once(std::string& why) {
  port_ = free_port();
  if (port_ == 0) {
    why = "no free port";
    return false;
  }
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int log =
      ::open((folder_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // With "nodaemon" the server stays in the process spawned here, so pid_ is the one to reap or
  // kill. environment() reads port_, which is why the port is chosen first.
  pid_ = spawn({adb_, "-P", std::to_string(port_), "nodaemon", "server"}, environment(), in, log);
  // Saved at once, because the close calls may change errno.
  const int spawn_errno = errno;
  ::close(in);
  ::close(log);
  if (pid_ < 0) {
    why = std::string("cannot run adb: ") + std::strerror(spawn_errno);
    return false;
  }
  // The first start makes an RSA key, which takes a moment.
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    if (answers(port_)) return true;
    int status = 0;
    // A server that lost its port to another process ends early; noticing that saves the rest of
    // the 20 seconds. waitpid has reaped it here, so pid_ is cleared to keep stop() from waiting
    // for it again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      why = "the server ended with status " + std::to_string(exit_code(status)) + " (see " +
            (folder_ / "server.log").string() + ")";
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  why = "the server did not answer within 20 seconds";
  stop();
  return false;
}

RealAdbServer::~RealAdbServer() {
  // The server goes first, as its HOME and its log lie in the folder.
  stop();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

void RealAdbServer::stop() {
  // Port 0 means that no attempt got as far as a port, so there is no server to ask.
  if (port_ != 0) {
    // Also ends a server the adb command may have started on this port if ours had died.
    adb({"kill-server"}, {}, 10s);
  }
  if (pid_ > 0) {
    // An empty result means that the process outlived kill-server by 10 seconds. After SIGKILL the
    // blocking waitpid reaps it, so no zombie stays behind.
    if (!wait_until(pid_, Clock::now() + 10s)) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
}

std::vector<std::string> RealAdbServer::environment() const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool dropped = false;
    // The '=' must follow the name directly: HOME=/root is dropped, HOMEPAGE=x is kept. Without
    // the dropping, HOME would be listed twice and a child might take the first.
    for (const char* name : kDroppedVariables)
      dropped = dropped || (entry.starts_with(name) && entry.size() > std::strlen(name) &&
                            entry[std::strlen(name)] == '=');
    if (!dropped) env.emplace_back(entry);
  }
  env.push_back("HOME=" + (folder_ / "home").string());
  env.push_back("TMPDIR=" + (folder_ / "tmp").string());
  env.push_back("ANDROID_ADB_SERVER_PORT=" + std::to_string(port_));
  return env;
}

AdbCommandResult RealAdbServer::adb(const std::vector<std::string>& args, const std::string& input,
                                    std::chrono::milliseconds timeout) const {
  AdbCommandResult result;
  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC matters for the write end of in_pipe: a child holding a copy of it would never see
  // the end of its own input.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return result;
  }
  std::vector<std::string> argv = {adb_, "-P", std::to_string(port_)};
  argv.insert(argv.end(), args.begin(), args.end());
  // Our copies of the child's ends are closed right after this; with out_pipe[1] still open here,
  // the read loop would never reach end of file.
  const int pid = spawn(argv, environment(), in_pipe[0], out_pipe[1]);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (pid < 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    result.output = std::string("cannot run adb: ") + std::strerror(errno);
    return result;
  }
  // The input goes in from its own thread so that a child busy writing never deadlocks us;
  // SIGPIPE is blocked there, so a child that exits without reading only ends the writing.
  std::thread writer([fd = in_pipe[1], &input] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    // The descriptor is closed after the loop, which gives the child end of file; with empty input
    // that happens at once.
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t n = ::write(fd, input.data() + at, input.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  const auto deadline = Clock::now() + timeout;
  bool killed = false;
  std::array<char, 65536> buffer;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The kill happens once. The loop then goes on, to collect what is still in the pipe until end
    // of file.
    if (left <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    pollfd p{out_pipe[0], POLLIN, 0};
    // Once killed, left is zero or below, and poll takes a negative time as endless; hence the
    // fixed 1000 ms.
    const int ready = ::poll(&p, 1, killed ? 1000 : static_cast<int>(std::min<long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(out_pipe[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  // The writer borrows input, so it must end before this call returns.
  writer.join();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = exit_code(status);
  return result;
}

tl::expected<std::string, std::string> RealAdbServer::attach(
    std::uint16_t device_port, std::chrono::milliseconds timeout) const {
  const std::string serial = "127.0.0.1:" + std::to_string(device_port);
  const AdbCommandResult connect = adb({"connect", serial});
  if (!connect.output.starts_with("connected to ") &&
      !connect.output.starts_with("already connected to "))
    return tl::unexpected("adb connect " + serial + ": " + connect.output);
  // A successful connect does not yet prove that the device is usable, so the listing has to show
  // it as "device".
  if (!wait_for_state(serial, "device", timeout))
    return tl::unexpected(serial + " did not come up as \"device\"; adb devices says:\n" +
                          adb({"devices"}).output);
  return serial;
}

bool RealAdbServer::wait_for_state(const std::string& serial, const std::string& state,
                                   std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::istringstream lines(adb({"devices"}).output);
    std::string listed = "absent";
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(serial + "\t")) listed = line.substr(serial.size() + 1);
    }
    if (listed == state) return true;
    // The deadline is checked after a look at the list, so even a zero time-out gets one look.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

RealAdbDisplay::RealAdbDisplay(Simulator& simulator, DeviceTransportOptions options,
                               std::string adb)
    : server_(std::move(adb)), transport_(simulator, 0, std::move(options)) {
  // Both members are built by now, whatever their outcome. The body checks server, transport and
  // attachment in that order; the first failure fills error_ and leaves serial_ empty.
  if (!server_.ok()) {
    error_ = server_.error();
    return;
  }
  if (transport_.port() == 0) {
    error_ = transport_.error();
    return;
  }
  auto serial = server_.attach(transport_.port());
  if (!serial) {
    error_ = serial.error();
    return;
  }
  serial_ = *serial;
}

}  // namespace devicesim

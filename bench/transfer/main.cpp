// Transfer throughput through one real ADB server (Debian's adb) to one simulated display in
// count-only mode: our push_file against `adb push` (256 MiB) and our streamed install against
// `adb install` (64 MiB), alternating, each side in a process of its own; then the peak
// resident memory of our process pushing 1 GiB, and what the simulator alone sinks.
//   velmora-bench-transfer [runs (default 9, at least 5)] [push MiB (256)] [install MiB (64)] [RSS
//   MiB (1024)]
// Last lines: push_ratio=X, install_ratio=Y (our throughput divided by the adb command's) and
// push_peak_rss_mib=Z.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "adbext/shell.h"
#include "devicesim/adb_message.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"
#include "platform/byte_source.h"
#include "platform/console.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmora::platform::Stream;
using velmora::platform::write;

constexpr double kMiB = 1024.0 * 1024.0;

[[noreturn]] void die(const std::string& text) {
  write(Stream::Err, "bench: " + text + "\n");
  std::exit(1);
}

std::string fixed(double value, int decimals = 1) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

struct Run {
  int exit_code = -1;
  double seconds = 0;
  double cpu_seconds = 0;   // user and system time of the process
  double peak_rss_mib = 0;  // the last VmHWM seen while it ran
  std::string output;
};

// The peak resident memory of a running process in MiB (VmHWM), or 0 once it has ended.
// (wait4's ru_maxrss is no use here: a spawned child is charged its parent's peak.)
double vm_hwm_mib(const std::string& status_file) {
  std::ifstream in(status_file);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Runs a program to its end with its output captured, timing it and reading its peak memory.
Run run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2];
  if (::pipe(out) != 0) die("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Run result;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
    die("cannot start " + args[0]);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::atomic<bool> ended{false};
  std::thread watcher([&] {
    const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
    while (!ended) {
      result.peak_rss_mib = std::max(result.peak_rss_mib, vm_hwm_mib(status_file));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::array<char, 4096> buffer;
  for (ssize_t n; (n = ::read(out[0], buffer.data(), buffer.size())) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.output.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ended = true;
  watcher.join();
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Our client reports its own peak just before it exits, which the watcher may miss.
  if (const auto at = result.output.rfind("peak_rss_kib="); at != std::string::npos)
    result.peak_rss_mib = std::atof(result.output.c_str() + at + 13) / 1024.0;
  return result;
}

// A file of pseudo-random bytes (compression anywhere on the way would flatter a side).
void make_file(const fs::path& path, std::uint64_t mib) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t i = 0; i < mib; ++i) {
    for (auto& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
  }
  if (!out) die("cannot write " + path.string());
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The client side, run in its own process: "--client push FILE REMOTE SERIAL PORT" or
// "--client install FILE SERIAL PORT".
int client(const std::vector<std::string>& a) {
  using namespace velmora;
  const bool push = a.size() == 6 && a[1] == "push";
  if (!push && !(a.size() == 5 && a[1] == "install")) die("bad --client arguments");
  const adb::DeviceHandle device{a[push ? 4 : 3],
                                 {"127.0.0.1", static_cast<std::uint16_t>(std::stoi(a.back()))}};
  Result<void> result;
  if (push) {
    auto source = platform::open_file_source(a[2]);
    if (!source) die("cannot open " + a[2]);
    result = adbext::push_file(device, *source, a[3]);
  } else {
    result = adbext::install_app(device, a[2]);
  }
  if (!result) die(result.error().message());
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:"))
      write(Stream::Out, "peak_rss_kib=" + std::to_string(std::atol(line.c_str() + 6)) + "\n");
  return 0;
}

// Pushes `mib` MiB straight into the simulator's transport (no ADB server), in 1 MiB messages
// of 64 KiB sync DATA blocks as the server forwards them; returns MiB/s.
double sink_rate(std::uint16_t device_port, std::uint64_t mib) {
  using namespace devicesim;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), device_port});
  socket.set_option(asio::ip::tcp::no_delay(true));
  std::array<char, kHeaderSize> header;
  std::string payload;
  auto receive = [&](std::uint32_t expected) {
    asio::read(socket, asio::buffer(header));
    const auto h = parse_header(header);
    if (!h) die("sink: bad header");
    payload.resize(h->length);
    asio::read(socket, asio::buffer(payload));
    if (h->command != expected) die("sink: unexpected message");
  };
  auto send = [&](std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
                  std::string_view data) {
    asio::write(socket, asio::buffer(encode_message(command, arg0, arg1, data, false)));
  };
  const std::string cnxn("host::\0", 7);
  asio::write(socket,
              asio::buffer(encode_message(kCnxn, kVersionSkipChecksum, kMaxPayload, cnxn, true)));
  receive(kCnxn);
  send(kOpen, 1, 0, std::string("sync:\0", 6));
  receive(kOkay);
  const std::uint32_t device_id = [&] {
    std::uint32_t v = 0;
    for (int i = 7; i >= 4; --i) v = (v << 8) | static_cast<unsigned char>(header[i]);
    return v;
  }();
  auto le32 = [](std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
  };
  auto write_and_wait = [&](std::string_view data) {
    send(kWrte, 1, device_id, data);
    receive(kOkay);
  };
  const std::string path = "/data/local/tmp/sink,33188";
  write_and_wait("SEND" + le32(static_cast<std::uint32_t>(path.size())) + path);
  std::string message;
  const std::string block(65536 - 8, 'x');
  while (message.size() + 8 + block.size() <= kMaxPayload)
    message += "DATA" + le32(static_cast<std::uint32_t>(block.size())) + block;
  const std::uint64_t total = mib * 1024 * 1024;
  std::uint64_t sent = 0;
  const auto start = Clock::now();
  while (sent < total) {
    write_and_wait(message);
    sent += message.size() / (8 + block.size()) * block.size();
  }
  write_and_wait("DONE" + le32(0));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(sent) / kMiB / seconds;
}

int bench(int runs, std::uint64_t push_mib, std::uint64_t install_mib, std::uint64_t rss_mib) {
  devicesim::Simulator sim;
  devicesim::RealAdbDisplay display(sim, {.serial = {}, .count_only = true});
  if (!display.ok()) die(display.error());
  auto& server = display.server();
  const fs::path dir = server.folder() / "tmp";
  const fs::path push_file = dir / "push.bin", apk = dir / "app.apk", big = dir / "big.bin";
  make_file(push_file, push_mib);
  make_file(apk, install_mib);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string port = std::to_string(server.port());
  const std::string serial = display.serial();
  const auto env = server.environment();

  enum class Side { Ours, Adb };
  enum class Op { Push, Install };
  auto once = [&](Side side, Op op, const fs::path& file) {
    const std::uint64_t before = display.transport().counted_bytes();
    std::vector<std::string> args;
    if (op == Op::Push && side == Side::Ours)
      args = {self, "--client", "push", file.string(), "/data/local/tmp/push.bin", serial, port};
    else if (op == Op::Push)
      args = {devicesim::kDebianAdb,     "-s", serial, "push", file.string(),
              "/data/local/tmp/push.bin"};
    else if (side == Side::Ours)
      args = {self, "--client", "install", file.string(), serial, port};
    else
      args = {devicesim::kDebianAdb, "-s", serial, "install", file.string()};
    Run r = run(args, env);
    const std::uint64_t size = fs::file_size(file);
    if (r.exit_code != 0) die(args[0] + " failed: " + r.output);
    if (display.transport().counted_bytes() - before != size)
      die("the simulator did not receive exactly " + std::to_string(size) + " bytes");
    return r;
  };

  write(Stream::Out, "transfer benchmark: " + std::to_string(runs) + " runs, push " +
                         std::to_string(push_mib) + " MiB, install " + std::to_string(install_mib) +
                         " MiB, through Debian's adb server on " +
                         "127.0.0.1 to the simulated display (count only)\n");
  // Warm the page cache and the server.
  once(Side::Ours, Op::Push, push_file);
  once(Side::Adb, Op::Push, push_file);
  once(Side::Ours, Op::Install, apk);
  once(Side::Adb, Op::Install, apk);

  std::vector<double> push_ours, push_adb, install_ours, install_adb;
  std::vector<double> cpu_push_ours, cpu_push_adb, cpu_install_ours, cpu_install_adb;
  for (int i = 0; i < runs; ++i) {
    const bool ours_first = i % 2 == 0;
    double p[2], in[2];
    for (int k = 0; k < 2; ++k) {
      const Side side = (k == 0) == ours_first ? Side::Ours : Side::Adb;
      const Run r = once(side, Op::Push, push_file);
      p[side == Side::Ours ? 0 : 1] = push_mib / r.seconds;
      (side == Side::Ours ? cpu_push_ours : cpu_push_adb).push_back(r.cpu_seconds);
    }
    for (int k = 0; k < 2; ++k) {
      const Side side = (k == 0) == ours_first ? Side::Ours : Side::Adb;
      const Run r = once(side, Op::Install, apk);
      in[side == Side::Ours ? 0 : 1] = install_mib / r.seconds;
      (side == Side::Ours ? cpu_install_ours : cpu_install_adb).push_back(r.cpu_seconds);
    }
    push_ours.push_back(p[0]);
    push_adb.push_back(p[1]);
    install_ours.push_back(in[0]);
    install_adb.push_back(in[1]);
    write(Stream::Out, "run " + std::to_string(i + 1) + ": push ours " + fixed(p[0]) +
                           " MiB/s, adb " + fixed(p[1]) + " MiB/s; install ours " + fixed(in[0]) +
                           " MiB/s, adb " + fixed(in[1]) + " MiB/s\n");
  }

  fs::remove(push_file);
  fs::remove(apk);
  make_file(big, rss_mib);
  const Run ours_big = once(Side::Ours, Op::Push, big);
  const Run adb_big = once(Side::Adb, Op::Push, big);
  fs::remove(big);
  const double sink = sink_rate(display.transport().port(), push_mib);

  const double mp_ours = median(push_ours), mp_adb = median(push_adb);
  const double mi_ours = median(install_ours), mi_adb = median(install_adb);
  write(Stream::Out, "median push (" + std::to_string(push_mib) + " MiB): ours " + fixed(mp_ours) +
                         " MiB/s, adb push " + fixed(mp_adb) + " MiB/s\n");
  write(Stream::Out, "median install (" + std::to_string(install_mib) + " MiB): ours " +
                         fixed(mi_ours) + " MiB/s, adb install " + fixed(mi_adb) + " MiB/s\n");
  write(Stream::Out, "median client CPU seconds per GiB: push ours " +
                         fixed(median(cpu_push_ours) * 1024 / push_mib, 2) + ", adb push " +
                         fixed(median(cpu_push_adb) * 1024 / push_mib, 2) + "; install ours " +
                         fixed(median(cpu_install_ours) * 1024 / install_mib, 2) +
                         ", adb install " + fixed(median(cpu_install_adb) * 1024 / install_mib, 2) +
                         "\n");
  write(Stream::Out, "push of " + std::to_string(rss_mib) + " MiB: ours " +
                         fixed(rss_mib / ours_big.seconds) + " MiB/s, peak RSS " +
                         fixed(ours_big.peak_rss_mib) + " MiB; adb push " +
                         fixed(rss_mib / adb_big.seconds) + " MiB/s, peak RSS " +
                         fixed(adb_big.peak_rss_mib) + " MiB\n");
  write(Stream::Out, "simulator sink without a server (count only): " + fixed(sink) + " MiB/s\n");
  write(Stream::Out, "push_ratio=" + fixed(mp_ours / mp_adb, 3) + "\n");
  write(Stream::Out, "install_ratio=" + fixed(mi_ours / mi_adb, 3) + "\n");
  write(Stream::Out, "push_peak_rss_mib=" + fixed(ours_big.peak_rss_mib) + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--client") return client(args);
  auto number = [&](std::size_t i, int fallback) {
    return i < args.size() ? std::max(1, std::atoi(args[i].c_str())) : fallback;
  };
  return bench(std::max(5, number(0, 9)), number(1, 256), number(2, 64), number(3, 1024));
}

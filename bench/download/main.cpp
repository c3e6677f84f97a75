// Download throughput: download_to_file against `curl -o`, both fetching one 512 MiB file from
// the test package server (a separate process) over HTTPS on 127.0.0.1, alternating.
//   velmora-bench-download [runs (default 3)] [size in MiB (default 512)]
// Prints each run, the medians, our peak RSS, and as its last line download_ratio=X (our
// throughput divided by curl's).
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "packages/webrequest.h"
#include "term/progress.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "bench: %s\n", text.c_str());
  std::exit(1);
}

pid_t spawn(const std::vector<std::string>& args, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    die("cannot start " + args[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::uint64_t mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 512;
  const std::uint64_t size = mib * 1024 * 1024;

  char pattern[] = "/tmp/velmora-bench-download-XXXXXX";
  if (mkdtemp(pattern) == nullptr) die("cannot create a work folder");
  const fs::path dir = pattern;
  fs::create_directories(dir / "root");
  {
    std::vector<char> block(1024 * 1024);
    std::mt19937_64 generator(7);
    for (char& c : block) c = static_cast<char>(generator());
    std::ofstream out(dir / "root/big.bin", std::ios::binary);
    for (std::uint64_t i = 0; i < mib; ++i) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (!out) die("cannot write the test file");
  }

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) die("pipe");
  const pid_t server = spawn({VELMORA_PKGSERVER, "--root", (dir / "root").string(), "--port", "0",
                              "--cert-dir", (dir / "certs").string()},
                             pipe_fds[1]);
  close(pipe_fds[1]);
  FILE* server_out = fdopen(pipe_fds[0], "r");
  unsigned port = 0;
  char ca[4096] = {};
  if (std::fscanf(server_out, "port=%u\nca=%4095s", &port, ca) != 2) die("no port from the server");
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/big.bin";
  setenv("VELMORA_EXTRA_CA_FILE", ca, 1);

  std::vector<double> ours, theirs;
  double ours_cpu = 0;
  const double children_cpu_before = cpu_seconds(RUSAGE_CHILDREN);
  const auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  const auto check_size = [&](const fs::path& path) {
    if (fs::file_size(path) != size) die("wrong size downloaded to " + path.string());
    fs::remove(path);
  };
  for (int run = 0; run < 2 * runs; ++run) {
    const bool ours_now = (run % 2 == 0) == (run / 2 % 2 == 0);  // ABBA order
    if (ours_now) {
      const fs::path out = dir / "ours.bin";
      const auto start = Clock::now();
      const double cpu_before = cpu_seconds(RUSAGE_SELF);
      velmora::term::ConsoleByteBar bar(1);
      auto result = velmora::packages::download_to_file(bar, url, out);
      const double took = seconds_since(start);
      ours_cpu += cpu_seconds(RUSAGE_SELF) - cpu_before;
      if (!result) die(result.error().message());
      check_size(out);
      ours.push_back(static_cast<double>(size) / took / (1024 * 1024));
      std::printf("ours  %8.1f MiB/s\n", ours.back());
    } else {
      const fs::path out = dir / "curl.bin";
      const auto start = Clock::now();
      const int status =
          wait_for(spawn({"curl", "-sS", "--cacert", ca, "-o", out.string(), url}, -1));
      const double took = seconds_since(start);
      if (status != 0) die("curl failed");
      check_size(out);
      theirs.push_back(static_cast<double>(size) / took / (1024 * 1024));
      std::printf("curl  %8.1f MiB/s\n", theirs.back());
    }
    std::fflush(stdout);
  }

  // Before the server is reaped, so that its time does not count as curl's.
  const double curl_cpu = cpu_seconds(RUSAGE_CHILDREN) - children_cpu_before;
  kill(server, SIGTERM);
  wait_for(server);
  std::fclose(server_out);
  fs::remove_all(dir);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double ours_median = median(ours);
  const double curl_median = median(theirs);
  std::printf("file=%llu MiB runs=%d\n", static_cast<unsigned long long>(mib), runs);
  std::printf("ours_median=%.1f MiB/s\ncurl_median=%.1f MiB/s\n", ours_median, curl_median);
  std::printf("ours_peak_rss=%ld KiB\n", usage.ru_maxrss);
  std::printf("cpu_seconds_per_GiB ours=%.2f curl=%.2f\n", ours_cpu / runs * 1024 / mib,
              curl_cpu / runs * 1024 / mib);
  std::printf("download_ratio=%.3f\n", ours_median / curl_median);
  return 0;
}

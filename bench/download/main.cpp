// Verified download throughput: download_to_file (the body checked against the SHA-256 sidecar)
// against `curl -o`, and against `curl -o` followed by `sha256sum` (what a careful user does),
// all fetching one 512 MiB file from the test package server (a separate process) over HTTPS on
// 127.0.0.1, alternating.
//   velmora-bench-download [runs (default 5)] [size in MiB (default 512)]
// Prints each run with the load average, the medians, our peak RSS, CPU seconds per GiB, and the
// two ratios of our throughput: download_ratio=X against curl alone (the limit) and
// download_verified_ratio=Y against curl and sha256sum.
#include <fcntl.h>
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

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + "/" + five;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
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

  std::vector<double> ours, theirs, verified;
  double ours_cpu = 0, curl_cpu = 0, sum_cpu = 0;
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
      std::printf("ours  %8.1f MiB/s (load %s)\n", ours.back(), load_average().c_str());
    } else {
      const fs::path out = dir / "curl.bin";
      const auto start = Clock::now();
      const double children_before = cpu_seconds(RUSAGE_CHILDREN);
      const int status =
          wait_for(spawn({"curl", "-sS", "--cacert", ca, "-o", out.string(), url}, -1));
      const double took = seconds_since(start);
      if (status != 0) die("curl failed");
      const double children_after_curl = cpu_seconds(RUSAGE_CHILDREN);
      curl_cpu += children_after_curl - children_before;
      const int devnull = open("/dev/null", O_WRONLY);
      const int sum_status = wait_for(spawn({"sha256sum", out.string()}, devnull));
      close(devnull);
      const double with_sum = seconds_since(start);
      if (sum_status != 0) die("sha256sum failed");
      sum_cpu += cpu_seconds(RUSAGE_CHILDREN) - children_after_curl;
      check_size(out);
      theirs.push_back(static_cast<double>(size) / took / (1024 * 1024));
      verified.push_back(static_cast<double>(size) / with_sum / (1024 * 1024));
      std::printf("curl  %8.1f MiB/s, with sha256sum %8.1f MiB/s (load %s)\n", theirs.back(),
                  verified.back(), load_average().c_str());
    }
    std::fflush(stdout);
  }

  kill(server, SIGTERM);
  wait_for(server);
  std::fclose(server_out);
  fs::remove_all(dir);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double ours_median = median(ours);
  const double curl_median = median(theirs);
  const double verified_median = median(verified);
  std::printf("file=%llu MiB runs=%d\n", static_cast<unsigned long long>(mib), runs);
  std::printf("ours_median=%.1f MiB/s\ncurl_median=%.1f MiB/s\ncurl_sha256sum_median=%.1f MiB/s\n",
              ours_median, curl_median, verified_median);
  std::printf("ours_peak_rss=%ld KiB\n", usage.ru_maxrss);
  std::printf("cpu_seconds_per_GiB ours=%.2f curl=%.2f sha256sum=%.2f\n",
              ours_cpu / runs * 1024 / mib, curl_cpu / runs * 1024 / mib,
              sum_cpu / runs * 1024 / mib);
  std::printf("download_ratio=%.3f\n", ours_median / curl_median);
  std::printf("download_verified_ratio=%.3f\n", ours_median / verified_median);
  return 0;
}

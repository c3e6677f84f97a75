// The installer as a child process of the soak: started with its output in files, its resources
// read from /proc while it runs, asked to stop with SIGINT and waited for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace soak {

// What /proc says about a running process at one moment.
struct Resources {
  std::size_t rss_kib = 0;   // VmRSS
  std::size_t threads = 0;   // Threads
  std::size_t open_fds = 0;  // entries of /proc/PID/fd
};

// "RSS 21.3 MiB, 9 fds, 6 threads".
std::string describe(const Resources& resources);

class WatchedProcess {
 public:
  // Starts `args` (args[0] a path) with exactly `env`, standard input from /dev/null, standard
  // output to `out` and standard error to `err`. On failure pid() is 0.
  WatchedProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::filesystem::path& out, const std::filesystem::path& err);
  // Kills a process still running (SIGKILL) and reaps it.
  ~WatchedProcess();
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The process's resources now; nullopt once it has ended or /proc cannot be read.
  std::optional<Resources> resources() const;
  // Sends `signal` (while the process runs).
  void send(int signal) const;
  // Waits up to `limit` for the process to end. Returns its exit status (128 + N for signal N),
  // or nullopt when it still runs after `limit`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = 0;
  std::optional<int> status_;
};

}  // namespace soak

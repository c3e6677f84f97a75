#include "process_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace soak {

std::string describe(const Resources& resources) {
  char text[96];
  std::snprintf(text, sizeof text, "RSS %.1f MiB, %zu fds, %zu threads",
                static_cast<double>(resources.rss_kib) / 1024.0, resources.open_fds,
                resources.threads);
  return text;
}

WatchedProcess::WatchedProcess(const std::vector<std::string>& args,
                               const std::vector<std::string>& env,
                               const std::filesystem::path& out, const std::filesystem::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

WatchedProcess::~WatchedProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::optional<Resources> WatchedProcess::resources() const {
  if (pid_ <= 0 || status_) return std::nullopt;
  const std::filesystem::path proc = "/proc/" + std::to_string(pid_);
  Resources resources;
  std::ifstream status(proc / "status");
  if (!status) return std::nullopt;
  bool found_rss = false;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) {
      resources.rss_kib = std::strtoull(line.c_str() + 6, nullptr, 10);
      found_rss = true;
    } else if (line.starts_with("Threads:")) {
      resources.threads = std::strtoull(line.c_str() + 8, nullptr, 10);
    }
  }
  // A zombie has no VmRSS line: it has ended.
  if (!found_rss) return std::nullopt;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc / "fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++resources.open_fds;
  }
  if (ec) return std::nullopt;
  return resources;
}

void WatchedProcess::send(int signal) const {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::optional<int> WatchedProcess::wait_for_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace soak

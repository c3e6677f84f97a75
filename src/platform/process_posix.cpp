#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace velmora::platform {
namespace {

IoResult<pid_t> spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) return tl::unexpected(io_error_from_code(spawned));
  return pid;
}

int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

// waitpid, retried when a signal interrupts it; 0 when WNOHANG found the child running.
IoResult<pid_t> wait_child(pid_t pid, int& status, int options) {
  for (;;) {
    const pid_t ended = waitpid(pid, &status, options);
    if (ended >= 0) return ended;
    if (errno != EINTR) return tl::unexpected(last_io_error());
  }
}

}  // namespace

IoResult<int> run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  const auto pid = spawn(program, args);
  if (!pid) return tl::unexpected(pid.error());
  int status = 0;
  if (auto waited = wait_child(*pid, status, 0); !waited) return tl::unexpected(waited.error());
  return exit_status(status);
}

IoResult<std::optional<int>> run_and_wait_for(const std::string& program,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit) {
  const auto pid = spawn(program, args);
  if (!pid) return tl::unexpected(pid.error());
  // No portable way to wait for a child with a time-out: poll, quickly at first, since a
  // program that is already done (a running server's "start-server") ends within milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause(1);
  int status = 0;
  for (;;) {
    const auto ended = wait_child(*pid, status, WNOHANG);
    if (!ended) return tl::unexpected(ended.error());
    if (*ended == *pid) return exit_status(status);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  kill(*pid, SIGKILL);
  if (auto reaped = wait_child(*pid, status, 0); !reaped) return tl::unexpected(reaped.error());
  return std::optional<int>();
}

}  // namespace velmora::platform

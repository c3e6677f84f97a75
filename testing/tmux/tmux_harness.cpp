#include "tmux_harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tmuxharness {
namespace {

namespace fs = std::filesystem;

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr const char* kSession = "main";

// Turns input echo off and waits for the word to go on a private pipe (the harness opens the
// pipe for writing only once this shell has opened it for reading, so echo is off by then: a
// key pressed early is never echoed). Then runs the command, echo back on unless told
// otherwise, and keeps the pane open after it ends, so that its last screen can still be read.
// The exit status goes into the pane's title, written to the terminal after everything the
// command wrote: once tmux shows that title it has drawn all of the command's output.
constexpr const char* kWrapper =
    "go=$1; echo_mode=$2; shift 2; stty -echo; read word < \"$go\"; "
    "if [ \"$echo_mode\" = on ]; then stty echo; fi; "
    "\"$@\"; printf '\\033]2;tmuxharness exited %s\\033\\\\' \"$?\"; exec sleep 2147483647";
constexpr std::string_view kExitTitle = "tmuxharness exited ";
constexpr std::string_view kExitMarkStart = "\x1b]2;tmuxharness exited ";
constexpr std::string_view kExitMarkEnd = "\x1b\\";

constexpr const char* kConfig =
    "set -g status off\n"
    "set -g history-limit 10000\n"
    "set -g remain-on-exit on\n"
    "set -g scroll-on-clear off\n";

// The test process's environment without TMUX (a harness started inside tmux still gets its own
// server).
std::vector<std::string> base_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("TMUX=")) continue;
    out.emplace_back(*entry);
  }
  return out;
}

struct Spawned {
  int status = -1;
  std::string out;
};

// Runs `argv` to its end; its standard output is captured when `capture` is set, standard input
// and standard error come from / go to the given descriptors (-1: /dev/null).
Spawned spawn_and_wait(const std::vector<std::string>& argv, bool capture, int in_fd = -1,
                       int out_fd = -1, int err_fd = -1,
                       const std::vector<std::string>& environment = base_environment()) {
  int pipe_fds[2] = {-1, -1};
  if (capture && pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  } else if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Spawned result;
  if (capture) close(pipe_fds[1]);
  if (spawned != 0) {
    if (capture) close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  if (capture) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) result.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// `command` prefixed with env(1) so that variables are set and removed for it alone.
std::vector<std::string> with_environment(const std::vector<std::string>& command,
                                          const std::map<std::string, std::string>& env,
                                          const std::vector<std::string>& unset_env) {
  std::vector<std::string> out = {"env"};
  for (const auto& name : unset_env) {
    if (!env.contains(name)) {
      out.push_back("-u");
      out.push_back(name);
    }
  }
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  out.insert(out.end(), command.begin(), command.end());
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string tidy(const std::string& captured) {
  std::vector<std::string> lines;
  std::istringstream in(captured);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

}  // namespace

Terminal::Terminal(Options options) {
  if (options.command.empty()) throw std::runtime_error("no command to run");
  char pattern[] = "/tmp/tmuxh-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  socket_ = folder_ + "/socket";
  go_pipe_ = folder_ + "/go";
  std::ofstream(folder_ + "/tmux.conf") << kConfig;
  if (mkfifo(go_pipe_.c_str(), 0600) != 0) {
    fs::remove_all(folder_);
    throw std::runtime_error("mkfifo failed");
  }

  std::vector<std::string> args = {"-f",
                                   folder_ + "/tmux.conf",
                                   "new-session",
                                   "-d",
                                   "-s",
                                   kSession,
                                   "-x",
                                   std::to_string(options.columns),
                                   "-y",
                                   std::to_string(options.rows),
                                   "--",
                                   "sh",
                                   "-c",
                                   kWrapper,
                                   "sh",
                                   go_pipe_,
                                   options.input_echo ? "on" : "off"};
  for (auto& part : with_environment(options.command, options.env, options.unset_env)) {
    args.push_back(std::move(part));
  }
  std::vector<std::string> argv = {"tmux", "-S", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  const Spawned started = spawn_and_wait(argv, false);
  if (started.status != 0) {
    fs::remove_all(folder_);
    throw std::runtime_error("tmux new-session failed with status " +
                             std::to_string(started.status));
  }
  if (options.hold) return;
  if (const auto go = start(); !go) {
    spawn_and_wait({"tmux", "-S", socket_, "kill-server"}, false);
    fs::remove_all(folder_);
    throw std::runtime_error(go.message());
  }
}

::testing::AssertionResult Terminal::start(std::chrono::milliseconds timeout) {
  if (started_) return ::testing::AssertionFailure() << "the command was started already";
  // Opening a pipe for writing without blocking succeeds only once a reader has it open: the
  // wrapper's "read", which comes after its "stty -echo".
  int fd = -1;
  auto ready = wait_until(
      [&] {
        fd = open(go_pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
      },
      "the terminal's wrapper to wait for the command's start", timeout);
  if (!ready) return ready << "; the screen:\n" << screen();
  constexpr std::string_view kWord = "go\n";
  const bool written =
      ::write(fd, kWord.data(), kWord.size()) == static_cast<ssize_t>(kWord.size());
  close(fd);
  if (!written) return ::testing::AssertionFailure() << "cannot write to the start pipe";
  started_ = true;
  return ::testing::AssertionSuccess();
}

Terminal::~Terminal() {
  try {
    spawn_and_wait({"tmux", "-S", socket_, "kill-server"}, false);
  } catch (...) {
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::string Terminal::tmux(std::vector<std::string> args) const {
  args.insert(args.begin(), {"tmux", "-S", socket_});
  return spawn_and_wait(args, true).out;
}

void Terminal::type(std::string_view text) {
  tmux({"send-keys", "-t", kSession, "-l", "--", std::string(text)});
}

void Terminal::press(std::initializer_list<std::string_view> keys) {
  std::vector<std::string> args = {"send-keys", "-t", kSession};
  for (const auto key : keys) args.emplace_back(key);
  tmux(std::move(args));
}

void Terminal::paste(std::string_view text) {
  tmux({"set-buffer", "-b", "harness", "--", std::string(text)});
  tmux({"paste-buffer", "-d", "-b", "harness", "-t", kSession});
}

bool Terminal::cursor_visible() const {
  return tmux({"display-message", "-p", "-t", kSession, "#{cursor_flag}"}).starts_with("1");
}

void Terminal::record_output() {
  const std::string file = folder_ + "/output";
  // The copy is renamed once complete, so that its end can be waited for.
  tmux({"pipe-pane", "-O", "-t", kSession,
        "cat > '" + file + ".part' && mv '" + file + ".part' '" + file + "'"});
}

std::optional<std::string> Terminal::recorded_output(std::chrono::milliseconds timeout) {
  const fs::path file = folder_ + "/output";
  const fs::path part = folder_ + "/output.part";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // After the command's end, the copy is complete once it holds the exit mark (stopping the
  // copy earlier could lose what tmux has read but not yet passed on).
  if (exit_status()) {
    const auto complete =
        wait_until([&] { return read_file(part).find(kExitMarkStart) != std::string::npos; },
                   "the command's end in the copy of the terminal output", timeout);
    if (!complete) ADD_FAILURE() << complete.message();
  }
  tmux({"pipe-pane", "-t", kSession});
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the copy of the terminal output did not end within " << timeout.count()
                    << " ms";
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // The harness's own exit mark is no output of the command.
  std::string output = read_file(file);
  if (const auto mark = output.find(kExitMarkStart); mark != std::string::npos) {
    const auto end = output.find(kExitMarkEnd, mark);
    if (end != std::string::npos) output.erase(mark, end + kExitMarkEnd.size() - mark);
  }
  return output;
}

std::string Terminal::capture(bool escapes) const {
  std::vector<std::string> args = {"capture-pane", "-p", "-S", "-", "-t", kSession};
  if (escapes) args.push_back("-e");
  return tidy(tmux(std::move(args)));
}

std::string Terminal::screen() const {
  return capture(false);
}

std::string Terminal::screen_with_escapes() const {
  return capture(true);
}

std::string Terminal::visible_screen() const {
  return tidy(tmux({"capture-pane", "-p", "-t", kSession}));
}

std::string Terminal::title() const {
  return tmux({"display-message", "-p", "-t", kSession, "#{pane_title}"});
}

std::vector<std::string> Terminal::lines() const {
  std::vector<std::string> out;
  std::istringstream in(screen());
  for (std::string line; std::getline(in, line);) out.push_back(std::move(line));
  return out;
}

::testing::AssertionResult Terminal::wait_for_text(std::string_view text,
                                                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last;
  while (true) {
    last = screen();
    if (last.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  return ::testing::AssertionFailure() << "text \"" << text << "\" did not appear within "
                                       << timeout.count() << " ms; the screen:\n"
                                       << last;
}

::testing::AssertionResult Terminal::wait_for_screen(
    const std::function<bool(const std::string&)>& ready, std::string_view what,
    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last;
  while (true) {
    last = screen();
    if (ready(last)) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  return ::testing::AssertionFailure()
         << what << ": not within " << timeout.count() << " ms; the screen:\n"
         << last;
}

std::optional<int> Terminal::exit_status() const {
  const std::string title = tmux({"display-message", "-p", "-t", kSession, "#{pane_title}"});
  if (!title.starts_with(kExitTitle)) return std::nullopt;
  return std::atoi(title.c_str() + kExitTitle.size());
}

std::optional<int> Terminal::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto status = exit_status()) return status;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  ADD_FAILURE() << "the command did not end within " << timeout.count() << " ms; the screen:\n"
                << screen();
  return std::nullopt;
}

std::optional<int> Terminal::find_process(const std::string& program) const {
  const std::string pane = tmux({"display-message", "-p", "-t", kSession, "#{pane_pid}"});
  std::vector<int> pending = {std::atoi(pane.c_str())};
  std::error_code ignored;
  const fs::path wanted = fs::weakly_canonical(program, ignored);
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored) == wanted) return pid;
    std::istringstream children(
        read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (int child; children >> child;) pending.push_back(child);
  }
  return std::nullopt;
}

::testing::AssertionResult wait_until(const std::function<bool()>& ready, std::string_view what,
                                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "waited " << timeout.count() << " ms in vain for " << what;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return ::testing::AssertionSuccess();
}

PlainRun run_plain(const std::vector<std::string>& command,
                   const std::map<std::string, std::string>& env, std::string_view input,
                   const std::vector<std::string>& unset_env) {
  char pattern[] = "/tmp/tmuxh-plain-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path folder = pattern;
  std::ofstream(folder / "in", std::ios::binary) << input;
  const int in_fd = open((folder / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int out_fd = open((folder / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int err_fd = open((folder / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  PlainRun run;
  try {
    run.exit_status =
        spawn_and_wait(with_environment(command, env, unset_env), false, in_fd, out_fd, err_fd)
            .status;
  } catch (...) {
    close(in_fd), close(out_fd), close(err_fd);
    fs::remove_all(folder);
    throw;
  }
  close(in_fd), close(out_fd), close(err_fd);
  run.out = read_file(folder / "out");
  run.err = read_file(folder / "err");
  fs::remove_all(folder);
  return run;
}

}  // namespace tmuxharness

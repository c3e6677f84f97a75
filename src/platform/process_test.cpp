#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::platform {
namespace {

// The processes whose parent is this one, running or not yet reaped.
std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line;
    std::getline(std::ifstream(entry.path() / "stat"), line);
    // "pid (name) state parent ...": the name may hold blanks and parentheses.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream rest(line.substr(name_end + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

TEST(RunAndWait, ReturnsTheExitStatusAndPassesArgumentsUnchanged) {
  EXPECT_EQ(run_and_wait("/bin/sh", {"-c", "exit 3"}), 3);
  // The arguments reach the child as separate words, blanks and quotes untouched.
  EXPECT_EQ(run_and_wait("/bin/sh", {"-c", R"(test "$1" = "a 'b' \"c\"")", "sh", R"(a 'b' "c")"}),
            0);
}

TEST(RunAndWait, ChildSeesOurEnvironment) {
  ::setenv("VELMORA_PROCESS_TEST", "inherited", 1);
  EXPECT_EQ(run_and_wait("/bin/sh", {"-c", R"(test "$VELMORA_PROCESS_TEST" = inherited)"}), 0);
  ::unsetenv("VELMORA_PROCESS_TEST");
}

TEST(RunAndWait, SignalEndsAsStatusAbove128) {
  EXPECT_EQ(run_and_wait("/bin/sh", {"-c", "kill -TERM $$"}), 128 + 15);
}

TEST(RunAndWait, MissingProgramIsASystemError) {
  const auto result = run_and_wait("/nonexistent/velmora-tool", {"start-server"});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().code, 0);
  // A bare name is not looked up in PATH.
  EXPECT_FALSE(run_and_wait("velmora-no-such-program-in-cwd", {}));
}

TEST(RunAndWaitFor, StatusWithinTheLimitAndAnOverrunningProgramEnded) {
  using std::chrono::milliseconds;
  const auto quick = run_and_wait_for("/bin/sh", {"-c", "exit 4"}, milliseconds(60'000));
  ASSERT_TRUE(quick);
  EXPECT_EQ(*quick, std::optional<int>(4));
  EXPECT_FALSE(run_and_wait_for("/nonexistent/velmora-tool", {"start-server"}, milliseconds(10)));

  // The program itself is ended and reaped: no child of this process is left, running or
  // waiting to be reaped, and the id the program wrote (if a busy machine let it get that far
  // before the limit) no longer exists.
  const auto pid_file = std::filesystem::temp_directory_path() /
                        ("velmora-process-test-" + std::to_string(::getpid()));
  const auto late = run_and_wait_for(
      "/bin/sh", {"-c", "echo $$ > \"$0\"; exec sleep 600", pid_file.string()}, milliseconds(1000));
  ASSERT_TRUE(late);
  EXPECT_EQ(*late, std::nullopt);
  EXPECT_EQ(own_children(), std::vector<pid_t>{});
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  std::filesystem::remove(pid_file);
  if (pid > 0) {
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST(WindowsCommandLine, QuotesByTheMsvcRules) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"start-server"}, R"("C:\tools\adb.exe" start-server)"},
      {{""}, R"("C:\tools\adb.exe" "")"},
      {{"a b"}, R"("C:\tools\adb.exe" "a b")"},
      {{R"(say "hi")"}, R"("C:\tools\adb.exe" "say \"hi\"")"},
      {{R"(C:\dir\)"}, R"("C:\tools\adb.exe" C:\dir\)"},
      {{R"(C:\my dir\)"}, R"("C:\tools\adb.exe" "C:\my dir\\")"},
      {{R"(a\\"b)"}, R"("C:\tools\adb.exe" "a\\\\\"b")"},
      {{"x", "y\tz"}, "\"C:\\tools\\adb.exe\" x \"y\tz\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_command_line(R"(C:\tools\adb.exe)", c.args), c.line) << c.line;
  }
}

}  // namespace
}  // namespace velmora::platform

// Test harness for programs that need a real terminal: runs a command in a detached tmux session
// on a private server, types keys, reads the screen, waits for text and for the exit status.
//
//   tmuxharness::Terminal term({.command = {probe, "yesno"}});
//   ASSERT_TRUE(term.wait_for_text("[Y/n]"));
//   term.type("y");
//   EXPECT_EQ(term.wait_for_exit(), 0);
//
// Every wait has a time-out that fails the test instead of hanging it; the destructor kills the
// tmux server and removes its folder.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tmuxharness {

// Generous enough for sanitizer builds on a loaded machine.
inline constexpr std::chrono::milliseconds kDefaultTimeout{20000};

struct Options {
  std::vector<std::string> command = {};  // program and arguments, run without a shell
  unsigned columns = 160;
  unsigned rows = 50;
  std::map<std::string, std::string> env = {};  // set for the command
  // Removed from the command's environment (the test process's environment is inherited);
  // by default the variables that change how the installer draws.
  std::vector<std::string> unset_env = {"WT_SESSION", "NO_COLOR"};
};

class Terminal {
 public:
  // Starts the command; throws std::runtime_error when tmux cannot be started.
  explicit Terminal(Options options);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Types `text` literally (no key names are looked up).
  void type(std::string_view text);
  // Presses named keys, in tmux's names: Enter, Escape, Space, Tab, BTab (Shift-Tab), BSpace,
  // DC (Delete), Up, Down, Left, Right, Home, End, C-c.
  void press(std::initializer_list<std::string_view> keys);
  // Pastes `text` as a terminal paste does: written to the program's input in one go.
  void paste(std::string_view text);

  // True while the terminal's cursor is visible (the program has not hidden it).
  bool cursor_visible() const;

  // Starts copying every byte the command writes to the terminal from now on.
  void record_output();
  // Stops the copy and returns the bytes written since record_output(), or nullopt when the copy
  // did not end within `timeout` (a test failure is recorded).
  std::optional<std::string> recorded_output(std::chrono::milliseconds timeout = kDefaultTimeout);

  // The screen and the history above it as plain text: trailing blanks of each line and trailing
  // empty lines removed.
  std::string screen() const;
  // The same with colour and attribute escapes kept (capture-pane -e).
  std::string screen_with_escapes() const;
  // The visible screen only, without the history (what a clear-screen sequence would empty).
  std::string visible_screen() const;
  // The pane's title, as the program's title sequences (OSC 0 and 2) set it.
  std::string title() const;
  // screen() split into lines.
  std::vector<std::string> lines() const;

  // Waits until the screen contains `text`; the failure message shows the screen.
  ::testing::AssertionResult wait_for_text(std::string_view text,
                                           std::chrono::milliseconds timeout = kDefaultTimeout);
  // Waits until the command has ended and returns its exit status (128 + N after signal N), or
  // nullopt after the time-out (a test failure is recorded with the screen).
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = kDefaultTimeout);
  // The exit status when the command has ended, else nullopt; does not wait.
  std::optional<int> exit_status() const;

  // The process id of the first process below the pane whose program is `program` (a path as
  // given in Options::command), or nullopt; for tests that signal the command.
  std::optional<int> find_process(const std::string& program) const;

 private:
  std::string tmux(std::vector<std::string> args) const;
  std::string capture(bool escapes) const;

  std::string folder_;
  std::string socket_;
  std::string status_file_;
};

// The outcome of a command run without a terminal.
struct PlainRun {
  int exit_status = -1;  // 128 + N after signal N
  std::string out;
  std::string err;
};

// Runs `command` with standard input from `input`, standard output and standard error captured
// to files (so neither is a terminal). `env` is set and `unset_env` removed as in Options.
PlainRun run_plain(const std::vector<std::string>& command,
                   const std::map<std::string, std::string>& env = {}, std::string_view input = {},
                   const std::vector<std::string>& unset_env = {"WT_SESSION", "NO_COLOR"});

}  // namespace tmuxharness

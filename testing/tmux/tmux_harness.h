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
//
// Nothing is timed: a test waits for what the program shows (a prompt is drawn only once the
// program reads keys), or for a condition (wait_until), never for a fixed moment. The command
// itself starts only once the harness's wrapper says it is ready (input echo off, waiting on a
// private pipe), so no key can reach the terminal before the command does; a test that must
// record the command's output from its first byte holds it (Options::hold) and starts it with
// start() after record_output().
#pragma once

#include <chrono>
#include <functional>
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
  // The command waits until start() is called (by default the constructor starts it).
  bool hold = false;
  // Input echo stays off for the command, so that keys it reads as lines (an Enter that ends a
  // wait) do not move the cursor.
  bool input_echo = true;
};

class Terminal {
 public:
  // Opens the terminal and, unless held, starts the command; throws std::runtime_error when
  // tmux cannot be started or the command is not started within kDefaultTimeout.
  explicit Terminal(Options options);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Lets a held command run once the wrapper is ready for it (input echo off, waiting for the
  // word to go); fails when the wrapper is not ready within `timeout`. Once only.
  ::testing::AssertionResult start(std::chrono::milliseconds timeout = kDefaultTimeout);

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
  // did not end within `timeout` (a test failure is recorded). After the command's end the copy
  // holds all it wrote.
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
  // Waits until `ready` holds for the screen (it may also collect what it sees); the failure
  // message names `what` and shows the last screen.
  ::testing::AssertionResult wait_for_screen(const std::function<bool(const std::string&)>& ready,
                                             std::string_view what,
                                             std::chrono::milliseconds timeout = kDefaultTimeout);
  // Waits until the command has ended and tmux has drawn all it wrote, and returns its exit
  // status (128 + N after signal N), or nullopt after the time-out (a test failure is recorded
  // with the screen).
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
  std::string go_pipe_;
  bool started_ = false;
};

// Waits until `ready()` holds, asking again every few milliseconds; the failure message names
// `what`. For conditions off the screen (a request the display received, a process gone).
::testing::AssertionResult wait_until(const std::function<bool()>& ready, std::string_view what,
                                      std::chrono::milliseconds timeout = kDefaultTimeout);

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

// The process's console streams: output, terminal detection, size, and the process exit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

enum class Stream { Out, Err };

// True when the stream is attached to an interactive terminal (a console on Windows).
bool is_terminal(Stream stream);

// Turns on escape-sequence processing for the stream; true when the terminal now honours
// escape sequences (always true on POSIX terminals).
bool enable_virtual_terminal(Stream stream);

// Writes all of `text` (UTF-8) to the stream. Writes from several threads never interleave.
// Errors are ignored: there is nowhere left to report them.
void write(Stream stream, std::string_view text);

// Writes the sequence that hides (false) or shows (true) the text cursor of the stream's
// terminal. While a cursor is hidden, a process ended by SIGINT, SIGTERM or SIGHUP (on Windows a
// console control event: Ctrl-C, Ctrl-Break, a closed window) shows it again before it ends.
void set_cursor_visible(Stream stream, bool visible);

// Returns the width of the stream's terminal in columns, or nullopt when it is not a terminal.
std::optional<unsigned> terminal_columns(Stream stream);

// Reads one line from standard input without its line end; nullopt at end of input or error.
std::optional<std::string> read_stdin_line();

// Ends the process at once with `status`, without running destructors of other threads' state.
[[noreturn]] void exit_process(int status);

// Ends the process at once with `status` from any thread, a signal handler (POSIX) or a console
// control handler (Windows) included: shows the cursors hidden with set_cursor_visible and, on
// POSIX, ends standard error's line, each only where the stream takes it without waiting. Takes
// no lock and never waits for a stream, so a thread stuck writing to a full pipe (or holding the
// write lock) cannot hold it up.
[[noreturn]] void exit_at_once(int status);

}  // namespace velmora::platform

// Ctrl-C as a request rather than the end of the process, for runs that stop in good order (a
// station that finishes its current tasks, prints its summary and puts the terminal back).
#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace velmora::platform {

// While it lives, Ctrl-C (SIGINT on POSIX; Ctrl-C and Ctrl-Break on Windows) no longer ends the
// process: each one calls `on_interrupt` on a thread of the watch's own, never inside a signal
// handler, so the callback may lock and notify. The previous handling comes back when the watch
// ends. One watch at a time; create and end it on the main thread.
class InterruptWatch {
 public:
  // Installs the handling; when it cannot be installed, Ctrl-C keeps ending the process. With
  // `end_on_repeat`, only the first Ctrl-C calls back and a later one ends the process with that
  // status through exit_at_once, from the handler itself: neither a callback still under way nor
  // a thread stuck writing to a full standard error can hold it up.
  explicit InterruptWatch(std::function<void()> on_interrupt,
                          std::optional<int> end_on_repeat = std::nullopt);
  // Puts the previous handling back and waits for a callback under way to return.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::platform

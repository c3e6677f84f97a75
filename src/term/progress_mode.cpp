/*
 * Chooses how progress appears on standard error from the terminal, TERM and a process-wide flag.
 * The check for cursor movement comes first, so a terminal that fails it but honours escapes gets
 * plain lines; the flag matters only after both checks fail.
 */
#include "term/progress_mode.h"

#include <atomic>
#include <mutex>

#include "platform/env.h"

namespace velmora::term {
namespace {

std::atomic<bool> g_plain_when_not_terminal{false};

bool terminal_with_escapes(platform::Stream stream) {
  return platform::is_terminal(stream) && platform::enable_virtual_terminal(stream);
}

bool dumb_terminal() {
  return platform::env_text("TERM") == "dumb";
}

}  // namespace

void set_plain_progress_when_not_terminal(bool plain) {
  g_plain_when_not_terminal = plain;
}

ProgressMode progress_mode() {
  if (cursor_movement_enabled(platform::Stream::Err)) return ProgressMode::Animated;
  if (terminal_with_escapes(platform::Stream::Err)) return ProgressMode::Plain;  // TERM=dumb
  return g_plain_when_not_terminal ? ProgressMode::Plain : ProgressMode::Hidden;
}

bool cursor_movement_enabled(platform::Stream stream) {
  // One flag and result per stream: later changes to TERM have no effect on the answer.
  static std::once_flag once[2];
  static bool enabled[2];
  const int index = stream == platform::Stream::Out ? 0 : 1;
  std::call_once(once[index],
                 [&] { enabled[index] = !dumb_terminal() && terminal_with_escapes(stream); });
  return enabled[index];
}

}  // namespace velmora::term

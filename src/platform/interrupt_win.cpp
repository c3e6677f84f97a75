#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/console.h"
#include "platform/interrupt.h"

namespace velmora::platform {
namespace {

// The callback of the one live watch, and how many control handler calls are using it.
std::mutex g_mutex;
std::condition_variable g_idle;
std::function<void()>* g_callback = nullptr;
int g_in_use = 0;
// The status a repeated Ctrl-C ends the process with, -1 for none; events seen so far.
std::atomic<int> g_repeat_status{-1};
std::atomic<int> g_seen{0};

// Runs on a thread Windows starts for each console control event.
BOOL WINAPI on_control_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // Before the lock: the first event's callback may still be running, stuck on a full pipe.
  const int repeat_status = g_repeat_status.load();
  if (repeat_status >= 0 && g_seen.fetch_add(1) > 0) exit_at_once(repeat_status);
  std::function<void()>* callback = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (!g_callback) return FALSE;
    callback = g_callback;
    ++g_in_use;
  }
  if (*callback) (*callback)();
  {
    std::lock_guard lock(g_mutex);
    --g_in_use;
  }
  g_idle.notify_all();
  return TRUE;
}

}  // namespace

struct InterruptWatch::State {
  std::function<void()> callback;
  bool installed = false;
};

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt, std::optional<int> end_on_repeat)
    : state_(std::make_unique<State>()) {
  state_->callback = std::move(on_interrupt);
  {
    std::lock_guard lock(g_mutex);
    g_callback = &state_->callback;
  }
  g_seen = 0;
  g_repeat_status = end_on_repeat.value_or(-1);
  state_->installed = SetConsoleCtrlHandler(on_control_event, TRUE) != 0;
}

InterruptWatch::~InterruptWatch() {
  if (state_->installed) SetConsoleCtrlHandler(on_control_event, FALSE);
  g_repeat_status = -1;
  std::unique_lock lock(g_mutex);
  g_callback = nullptr;
  g_idle.wait(lock, [] { return g_in_use == 0; });
}

}  // namespace velmora::platform

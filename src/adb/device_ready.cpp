/*
 * Follows the server's device list on the calling thread while a second thread keeps the time.
 * Whichever finishes first ends the other: the loop sets a flag that wakes the timer, or the timer
 * stops the tracker, which makes next() return an empty optional.
 */
#include "adb/device_ready.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "adb/device_tracker.h"
#include "adb/limits.h"

namespace velmora::adb {

AdbResult<void> wait_until_ready(const ServerAddress& server, const std::string& serial,
                                 std::chrono::milliseconds limit) {
  auto tracker = DeviceTracker::open(server);
  if (!tracker) return tl::unexpected(std::move(tracker.error()));

  // The tracker waits for news without a limit of its own: a timer ends the wait.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::thread timer([&] {
    std::unique_lock lock(mutex);
    if (!done_cv.wait_for(lock, limit, [&] { return done; })) tracker->stop();
  });
  // Has to run before each return once the timer exists: destroying a joinable thread terminates
  // the program, and the timer uses these locals.
  const auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    done_cv.notify_all();
    timer.join();
  };

  std::string last = "not listed";
  while (true) {
    auto entries = tracker->next();
    if (!entries) {
      finish();
      return tl::unexpected(std::move(entries.error()));
    }
    if (!*entries) break;
    // Each list is complete, so a device that has vanished must not keep its earlier state.
    last = "not listed";
    for (const DeviceEntry& entry : **entries) {
      if (entry.serial == serial) last = entry.state;
    }
    if (last == "device") {
      finish();
      return {};
    }
  }
  finish();
  return tl::unexpected(AdbError::timed_out(
      serial + " is not ready after " + describe_duration(limit) + " (last state: " + last + ")"));
}

}  // namespace velmora::adb

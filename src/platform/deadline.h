// A limit on a blocking wait that has no limit of its own: when the time passes before the
// deadline is dropped, a given action (typically one that ends the wait) runs on a thread of the
// deadline's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora::platform {

class Deadline {
 public:
  // Runs `on_expiry` once `limit` has passed, unless the deadline is destroyed first.
  Deadline(std::chrono::milliseconds limit, std::function<void()> on_expiry);
  // Cancels the action if it has not run yet; waits for it if it is running.
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // True once the action has run.
  bool expired() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool expired_ = false;
  std::thread thread_;  // last: started once the members it uses exist
};

}  // namespace velmora::platform

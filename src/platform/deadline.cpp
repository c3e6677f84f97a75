/*
 * Runs an action on its own thread unless the destructor sets done_ and wakes that thread before
 * the limit passes.
 */
#include "platform/deadline.h"

namespace velmora::platform {

Deadline::Deadline(std::chrono::milliseconds limit, std::function<void()> on_expiry)
    : thread_([this, limit, on_expiry = std::move(on_expiry)] {
        std::unique_lock lock(mutex_);
        if (done_cv_.wait_for(lock, limit, [this] { return done_; })) return;
        expired_ = true;
        // Released first, so that the action can call expired() without deadlocking.
        lock.unlock();
        on_expiry();
      }) {}

Deadline::~Deadline() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  done_cv_.notify_all();
  thread_.join();
}

bool Deadline::expired() const {
  std::lock_guard lock(mutex_);
  return expired_;
}

}  // namespace velmora::platform

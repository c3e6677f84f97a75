// One run of a piece of work per key, however many threads ask for it: the downloads a fleet of
// devices shares (each package is fetched once per run, and a device needing a package that is
// being fetched waits for that fetch instead of starting another).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::concurrency {

// `Value` is copyable and tests true for success (Result<T>, tl::expected, a pointer...). All
// members are safe to call from several threads.
template <class Key, class Value>
class SingleFlight {
 public:
  // `keep_successes` false: a value goes only to the calls that waited for its run, so that
  // later calls run the work again (for answers that may change, like a manifest). At most
  // `max_kept` successful values are kept, the oldest dropped first, so that a long run's memory
  // does not grow with the keys it has seen; a dropped key runs its work again when asked.
  explicit SingleFlight(bool keep_successes = true,
                        std::size_t max_kept = std::numeric_limits<std::size_t>::max())
      : keep_successes_(keep_successes), max_kept_(max_kept) {}

  // Returns the value of the key's earlier successful run at once; waits for the key's run in
  // progress and returns its value (calling `on_wait` first, on this thread, before it blocks);
  // otherwise runs `work()` on this thread and returns its value. A successful value is kept for
  // every later call; a failed one goes only to the calls that waited for it, so that the next
  // call tries again. A `work()` that throws is a failure too: the exception leaves this call and
  // every call that waited for the run (each rethrows the same exception object).
  Value run(const Key& key, const std::function<Value()>& work,
            const std::function<void()>& on_wait = {}) {
    std::shared_ptr<Flight> flight;
    {
      std::unique_lock lock(mutex_);
      auto found = flights_.find(key);
      if (found != flights_.end()) {
        flight = found->second;
        if (!flight->value) {
          lock.unlock();
          if (on_wait) on_wait();
          lock.lock();
          landed_.wait(lock, [&] { return flight->landed(); });
        }
        if (flight->thrown) std::rethrow_exception(flight->thrown);
        return *flight->value;
      }
      flight = std::make_shared<Flight>();
      flights_.emplace(key, flight);
    }

    std::optional<Value> value;
    std::exception_ptr thrown;
    try {
      value.emplace(work());
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      flight->value = value;
      flight->thrown = thrown;
      if (thrown || !*value || !keep_successes_ || max_kept_ == 0) {
        flights_.erase(key);
      } else {
        kept_.push_back(key);
        if (kept_.size() > max_kept_) {
          flights_.erase(kept_.front());
          kept_.pop_front();
        }
      }
    }
    // Waiters left blocked by a throwing run would never end, so they learn of both outcomes.
    landed_.notify_all();
    if (thrown) std::rethrow_exception(thrown);
    return std::move(*value);
  }

 private:
  struct Flight {
    std::optional<Value> value;  // set once the run has returned
    std::exception_ptr thrown;   // set once the run has thrown
    bool landed() const { return value.has_value() || thrown != nullptr; }
  };

  const bool keep_successes_;
  const std::size_t max_kept_;
  std::mutex mutex_;
  std::condition_variable landed_;
  std::map<Key, std::shared_ptr<Flight>> flights_;
  std::deque<Key> kept_;  // the keys of the kept values, oldest first
};

}  // namespace velmora::concurrency

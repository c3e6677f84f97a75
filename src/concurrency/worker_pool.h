// A small pool of worker threads for blocking work (one device's installation per job): threads
// are started as jobs need them, up to a cap, and then kept until the pool ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::concurrency {

// All members are safe to call from several threads, except that the pool must not be destroyed
// from one of its own jobs.
class WorkerPool {
 public:
  // `max_threads` (at least 1) caps how many jobs run at once; the rest wait in order.
  explicit WorkerPool(std::size_t max_threads);
  // Waits until every submitted job has run, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`; it runs on a pool thread as soon as one is free (a new one is started while
  // fewer than the cap exist and every existing one is busy).
  void submit(std::function<void()> job);
  // Blocks until the queue is empty and no job is running (jobs submitted meanwhile count too).
  void wait_idle();
  // How many threads have been started so far.
  std::size_t threads() const;

 private:
  void work();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a job queued, or the pool ending
  std::condition_variable idle_;  // a job finished
  std::deque<std::function<void()>> queue_;
  std::size_t idle_threads_ = 0;
  std::size_t running_ = 0;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velmora::concurrency

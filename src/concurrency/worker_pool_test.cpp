// Jobs that block until told to go on, so that what runs at once is known exactly.
#include "concurrency/worker_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace utiltest {
namespace {

using velmora::concurrency::WorkerPool;

// Jobs that report when they start and wait until released.
class Gate {
 public:
  std::function<void()> job() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++running_;
      peak_ = std::max(peak_, running_);
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      --running_;
      ++finished_;
    };
  }
  void wait_running(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ == count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  int finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0, peak_ = 0, finished_ = 0;
  bool open_ = false;
};

TEST(WorkerPool, RunsUpToItsCapAtOnceAndTheRestInTurn) {
  Gate gate;
  WorkerPool pool(2);
  for (int i = 0; i < 5; ++i) pool.submit(gate.job());
  gate.wait_running(2);
  EXPECT_EQ(pool.threads(), 2u);
  gate.open();
  pool.wait_idle();
  EXPECT_EQ(gate.finished(), 5);
  EXPECT_EQ(gate.peak(), 2);
  EXPECT_EQ(pool.threads(), 2u);
}

TEST(WorkerPool, StartsThreadsOnlyAsJobsNeedThem) {
  WorkerPool pool(8);
  EXPECT_EQ(pool.threads(), 0u);
  for (int i = 0; i < 3; ++i) {
    pool.submit([] {});
    pool.wait_idle();
  }
  // One job at a time never needs a second thread.
  EXPECT_EQ(pool.threads(), 1u);

  Gate gate;
  for (int i = 0; i < 3; ++i) pool.submit(gate.job());
  gate.wait_running(3);
  EXPECT_EQ(pool.threads(), 3u);
  gate.open();
}

TEST(WorkerPool, EndingWaitsForQueuedJobs) {
  int ran = 0;
  {
    WorkerPool pool(1);
    for (int i = 0; i < 4; ++i) pool.submit([&] { ++ran; });
  }
  EXPECT_EQ(ran, 4);
}

}  // namespace
}  // namespace utiltest

/*
 * Buffer indices circulate between two queues under one mutex: next_buffer() takes one from free_,
 * submit() queues it in filled_, and run() hashes it and puts it back. One condition variable
 * serves waits on different conditions, hence notify_all(). lent_ holds a single index, so each
 * buffer must be submitted before the next is requested.
 */
#include "packages/background_sha256.h"

namespace velmora::packages {

BackgroundSha256::BackgroundSha256(platform::Sha256 hash, std::size_t buffer_size,
                                   std::size_t buffers)
    : hash_(std::move(hash)), buffers_(buffers, std::vector<char>(buffer_size)) {
  for (std::size_t i = 0; i < buffers; ++i) free_.push_back(i);
  thread_ = std::thread([this] { run(); });
}

BackgroundSha256::~BackgroundSha256() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::span<char> BackgroundSha256::next_buffer() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !free_.empty(); });
  lent_ = free_.front();
  free_.pop_front();
  return buffers_[lent_];
}

void BackgroundSha256::submit(std::size_t count) {
  {
    std::lock_guard lock(mutex_);
    filled_.push_back({lent_, count});
  }
  changed_.notify_all();
}

void BackgroundSha256::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !filled_.empty(); });
    // stop_ is tested before the queue, so buffers still queued at destruction are dropped
    // unhashed.
    if (stop_) return;
    const Filled next = filled_.front();
    filled_.pop_front();
    busy_ = true;
    lock.unlock();
    hash_.update(std::span<const char>(buffers_[next.index].data(), next.count));
    lock.lock();
    busy_ = false;
    free_.push_back(next.index);
    changed_.notify_all();
  }
}

platform::IoResult<platform::Sha256Digest> BackgroundSha256::finish() {
  {
    std::unique_lock lock(mutex_);
    // An empty filled_ is not enough: run() pops the last buffer before hashing it, and busy_
    // covers that interval.
    changed_.wait(lock, [&] { return filled_.empty() && !busy_; });
  }
  return hash_.finish();
}

}  // namespace velmora::packages

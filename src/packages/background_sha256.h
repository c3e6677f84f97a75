// SHA-256 of a download computed on a thread of its own, so that the receiving thread only
// receives and writes: the receiver fills a buffer lent by this object and hands it over, and the
// hash thread gives it back once hashed. Memory is the lent buffers, whatever the file's size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/sha256.h"

namespace velmora::packages {

class BackgroundSha256 {
 public:
  // Hashes on after what `hash` already holds, with `buffers` buffers of `buffer_size` bytes.
  explicit BackgroundSha256(platform::Sha256 hash, std::size_t buffer_size = 256 * 1024,
                            std::size_t buffers = 4);
  // Stops the hash thread (without finishing) and joins it.
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  // A free buffer to fill, waiting while every buffer is still being hashed; it is the
  // caller's until submit().
  std::span<char> next_buffer();
  // Hands the first `count` bytes of the buffer from the last next_buffer() to the hash.
  void submit(std::size_t count);
  // Waits until every submitted byte is hashed and returns the digest; fails as
  // platform::Sha256::finish() does. Call once.
  platform::IoResult<platform::Sha256Digest> finish();

 private:
  struct Filled {
    std::size_t index;
    std::size_t count;
  };
  void run();

  platform::Sha256 hash_;
  std::vector<std::vector<char>> buffers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;
  std::deque<Filled> filled_;
  std::size_t lent_ = 0;
  bool busy_ = false;  // the hash thread is hashing a buffer
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace velmora::packages

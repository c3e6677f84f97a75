// The cable between the host and a simulated display: a byte rate that pushes and streamed
// installs go at, shared by every display on the same named bus (as displays behind one USB hub
// share its bandwidth), and the display's own install time per MiB.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace devicesim {

// One bus's timeline: bytes pass one chunk after another at `bytes_per_second`, whoever sends
// them. Thread-safe.
class Link {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Link(double bytes_per_second) : bytes_per_second_(bytes_per_second) {}

  // Books `bytes` on the bus at `now` and returns when they have passed: right after the bytes
  // booked before them, or `bytes / rate` after `now` when the bus is idle. An idle bus saves
  // no credit for later.
  Clock::time_point reserve(std::uint64_t bytes, Clock::time_point now);

  double bytes_per_second() const { return bytes_per_second_; }

 private:
  const double bytes_per_second_;
  std::mutex mutex_;
  Clock::time_point free_at_{};
};

// The bus named `name` in this process, made at `bytes_per_second` by its first user (later users
// share it whatever rate they ask); an empty name gives a link of its own. Buses live while a
// display uses them.
std::shared_ptr<Link> link_for_bus(const std::string& name, double bytes_per_second);

}  // namespace devicesim

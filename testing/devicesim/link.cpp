#include "devicesim/link.h"

#include <algorithm>
#include <map>

namespace devicesim {

Link::Clock::time_point Link::reserve(std::uint64_t bytes, Clock::time_point now) {
  const auto duration = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / bytes_per_second_));
  std::lock_guard lock(mutex_);
  free_at_ = std::max(free_at_, now) + duration;
  return free_at_;
}

std::shared_ptr<Link> link_for_bus(const std::string& name, double bytes_per_second) {
  if (name.empty()) return std::make_shared<Link>(bytes_per_second);
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<Link>> buses;
  std::lock_guard lock(mutex);
  std::weak_ptr<Link>& slot = buses[name];
  auto link = slot.lock();
  if (!link) {
    link = std::make_shared<Link>(bytes_per_second);
    slot = link;
  }
  return link;
}

}  // namespace devicesim

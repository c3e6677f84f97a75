#include "installer/transfer_gate.h"

#include <map>
#include <memory>
#include <mutex>

#include "adb/shared_link.h"

namespace velmora::installer {
namespace {

// The slots of each link, made when its first transfer asks; kept for the process, since a held
// slot points at them (a station sees a handful of links).
struct Gate {
  std::mutex mutex;
  std::size_t slots = 0;
  std::map<std::string, std::unique_ptr<concurrency::TransferSlots>, std::less<>> links;
};

Gate& gate() {
  static Gate instance;
  return instance;
}

}  // namespace

void limit_concurrent_transfers(std::size_t slots) {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  g.slots = slots;
  g.links.clear();
}

std::optional<std::string> transfer_link(const adb::DeviceHandle& device) {
  Gate& g = gate();
  {
    std::lock_guard lock(g.mutex);
    if (g.slots == 0) return std::nullopt;
  }
  return adb::shared_link(device.port).name();
}

std::optional<concurrency::TransferSlots::Slot> take_transfer_slot(
    const adb::DeviceHandle& device) {
  Gate& g = gate();
  concurrency::TransferSlots* slots = nullptr;
  {
    std::lock_guard lock(g.mutex);
    if (g.slots == 0) return std::nullopt;
    auto& link = g.links[adb::shared_link(device.port).name()];
    if (!link) link = std::make_unique<concurrency::TransferSlots>(g.slots);
    slots = link.get();
  }
  // Waited for outside the gate's lock: other links go on meanwhile.
  return slots->acquire();
}

std::size_t transfers_waiting(const std::string& link) {
  Gate& g = gate();
  concurrency::TransferSlots* slots = nullptr;
  {
    std::lock_guard lock(g.mutex);
    const auto found = g.links.find(link);
    if (found == g.links.end()) return 0;
    slots = found->second.get();
  }
  return slots->waiting();
}

}  // namespace velmora::installer

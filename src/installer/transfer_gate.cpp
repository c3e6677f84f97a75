#include "installer/transfer_gate.h"

#include <memory>

namespace velmora::installer {
namespace {

std::shared_ptr<concurrency::TransferSlots>& limiter() {
  static std::shared_ptr<concurrency::TransferSlots> slots;
  return slots;
}

}  // namespace

void limit_concurrent_transfers(std::size_t slots) {
  limiter() = slots == 0 ? nullptr : std::make_shared<concurrency::TransferSlots>(slots);
}

std::optional<concurrency::TransferSlots::Slot> take_transfer_slot() {
  if (!limiter()) return std::nullopt;
  return limiter()->acquire();
}

}  // namespace velmora::installer

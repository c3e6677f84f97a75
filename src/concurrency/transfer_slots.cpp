#include "concurrency/transfer_slots.h"

#include <algorithm>

namespace velmora::concurrency {

TransferSlots::TransferSlots(std::size_t count) : count_(std::max<std::size_t>(count, 1)) {}

TransferSlots::Slot::~Slot() {
  if (owner_ != nullptr) owner_->release();
}

TransferSlots::Slot TransferSlots::acquire() {
  std::unique_lock lock(mutex_);
  // Ticket t may go once t - count + 1 slots have been given back: first come, first served.
  const std::uint64_t ticket = next_ticket_++;
  freed_.wait(lock, [&] { return ticket < released_ + count_; });
  return Slot(this);
}

std::size_t TransferSlots::waiting() {
  std::lock_guard lock(mutex_);
  const std::uint64_t admitted = released_ + count_;
  return next_ticket_ > admitted ? static_cast<std::size_t>(next_ticket_ - admitted) : 0;
}

void TransferSlots::release() {
  {
    std::lock_guard lock(mutex_);
    ++released_;
  }
  freed_.notify_all();
}

}  // namespace velmora::concurrency

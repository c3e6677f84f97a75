// Transfers to displays that share one bus (a USB hub): at most a few at once, granted in the
// order asked, so that the bus stays busy while a display waits for it and a display that is not
// transferring (tethering, installing) holds nothing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace velmora::concurrency {

class TransferSlots {
 public:
  // At most `count` slots held at once (at least 1).
  explicit TransferSlots(std::size_t count);
  TransferSlots(const TransferSlots&) = delete;
  TransferSlots& operator=(const TransferSlots&) = delete;

  // A held slot, given back when destroyed.
  class Slot {
   public:
    explicit Slot(TransferSlots* owner) : owner_(owner) {}
    Slot(Slot&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    TransferSlots* owner_;
  };

  // Waits until a slot is free and every earlier caller has had one; the slots must outlive it.
  [[nodiscard]] Slot acquire();
  // How many callers wait in acquire() now.
  std::size_t waiting();

 private:
  void release();

  const std::size_t count_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t released_ = 0;
};

}  // namespace velmora::concurrency

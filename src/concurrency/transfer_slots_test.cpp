#include "concurrency/transfer_slots.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace utiltest {
namespace {

using velmora::concurrency::TransferSlots;

void wait_for_waiting(TransferSlots& slots, std::size_t count) {
  while (slots.waiting() != count) std::this_thread::yield();
}

// Two slots: a third transfer waits until one is given back, and waiting transfers are served in
// the order they asked, whoever gives a slot back.
TEST(TransferSlots, AtMostCountAtOnceServedInTheOrderAsked) {
  TransferSlots slots(2);
  std::optional<TransferSlots::Slot> first(slots.acquire());
  std::optional<TransferSlots::Slot> second(slots.acquire());
  EXPECT_EQ(slots.waiting(), 0u);

  std::mutex mutex;
  std::string order;
  auto transfer = [&](char name) {
    return std::thread([&, name] {
      TransferSlots::Slot slot = slots.acquire();
      std::lock_guard lock(mutex);
      order += name;
    });
  };
  std::thread a = transfer('a');
  wait_for_waiting(slots, 1);
  std::thread b = transfer('b');
  wait_for_waiting(slots, 2);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, "");
  }
  // One slot back: the first to ask goes (and, done at once, hands its slot on to the second).
  second.reset();
  a.join();
  {
    // b may be appending by now.
    std::lock_guard lock(mutex);
    EXPECT_EQ(order.substr(0, 1), "a");
  }
  first.reset();
  b.join();
  EXPECT_EQ(order, "ab");
  // Everything given back: both slots are free again.
  TransferSlots::Slot x = slots.acquire();
  TransferSlots::Slot y = slots.acquire();
  EXPECT_EQ(slots.waiting(), 0u);
}

TEST(TransferSlots, ZeroMeansOne) {
  TransferSlots slots(0);
  std::optional<TransferSlots::Slot> held(slots.acquire());
  std::thread other([&] { TransferSlots::Slot slot = slots.acquire(); });
  wait_for_waiting(slots, 1);
  held.reset();
  other.join();
  EXPECT_EQ(slots.waiting(), 0u);
}

}  // namespace
}  // namespace utiltest

#include "installer/transfer_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace velmora::installer {
namespace {

adb::DeviceHandle at(std::optional<std::string> port) {
  adb::DeviceHandle device;
  device.serial = "VLM01";
  device.port = std::move(port);
  return device;
}

void wait_for_waiting(const std::string& link, std::size_t count) {
  while (transfers_waiting(link) != count) std::this_thread::yield();
}

// One slot per link: a display behind another hub transfers while the first hub's slot is held,
// and a second display of the first hub waits for it.
TEST(TransferGate, EachLinkHasItsOwnSlots) {
  limit_concurrent_transfers(1);
  std::optional<concurrency::TransferSlots::Slot> first_hub = take_transfer_slot(at("1-1.2"));
  ASSERT_TRUE(first_hub.has_value());
  // Would wait for ever if the links shared their slots.
  for (const auto& port : {std::optional<std::string>("1-2.1"), std::optional<std::string>("1-3"),
                           std::optional<std::string>()}) {
    EXPECT_TRUE(take_transfer_slot(at(port)).has_value());
  }

  std::atomic<bool> sent{false};
  std::thread same_hub([&] {
    const auto slot = take_transfer_slot(at("1-1.3"));
    sent = true;
  });
  wait_for_waiting("hub 1-1", 1);
  EXPECT_FALSE(sent);
  first_hub.reset();
  same_hub.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(transfers_waiting("hub 1-1"), 0u);
  limit_concurrent_transfers(0);
}

TEST(TransferGate, ALinkIsNamedOnlyWhileTransfersAreLimited) {
  limit_concurrent_transfers(0);
  EXPECT_EQ(transfer_link(at("1-1.2")), std::nullopt);
  EXPECT_FALSE(take_transfer_slot(at("1-1.2")).has_value());
  limit_concurrent_transfers(2);
  EXPECT_EQ(transfer_link(at("1-1.2")), "hub 1-1");
  EXPECT_EQ(transfer_link(at("1-3")), "port 1-3");
  EXPECT_EQ(transfer_link(at(std::nullopt)), "other");
  limit_concurrent_transfers(0);
}

}  // namespace
}  // namespace velmora::installer

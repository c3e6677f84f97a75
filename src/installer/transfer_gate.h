// The transfers of a run's displays, taken in turns on each link they share (adb/shared_link: a
// USB hub, a root port, or everything else together): pushes and streamed installs take a slot
// of their display's link, so that a few transfers at a time keep each hub busy in turn while the
// other displays tether or install, instead of all pushing at once and then leaving the bus idle
// together, and two hubs carry bytes at the same time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "adb/device_handle.h"
#include "concurrency/transfer_slots.h"

namespace velmora::installer {

// From now on at most `slots` transfers run at once on each shared link in this process, granted
// first come, first served; 0 lifts the limit (the default). Call before transfers start.
void limit_concurrent_transfers(std::size_t slots);

// The name of the link whose slots the transfers of `device` take ("hub 1-1", "port 1-3",
// "other") while a limit is set; nullopt without one.
std::optional<std::string> transfer_link(const adb::DeviceHandle& device);

// A slot of the link of `device` while a limit is set (waiting for it), nothing otherwise; the
// transfer holds it while it sends.
std::optional<concurrency::TransferSlots::Slot> take_transfer_slot(const adb::DeviceHandle& device);

// How many transfers wait for a slot of the link named `link` now; 0 for a link not used yet.
std::size_t transfers_waiting(const std::string& link);

}  // namespace velmora::installer

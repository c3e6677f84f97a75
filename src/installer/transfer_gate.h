// The transfers of a run's displays that share one bus (a USB hub): pushes and streamed
// installs take a slot from one process-wide limiter, so that a few transfers at a time keep the
// bus busy in turn while the other displays tether or install, instead of all pushing at once
// and then leaving the bus idle together.
#pragma once

#include <cstddef>
#include <optional>

#include "concurrency/transfer_slots.h"

namespace velmora::installer {

// From now on at most `slots` transfers run at once in this process, granted first come, first
// served; 0 lifts the limit (the default). Call before transfers start.
void limit_concurrent_transfers(std::size_t slots);

// A slot while a limit is set (waiting for it), nothing otherwise; the transfer holds it while
// it sends.
std::optional<concurrency::TransferSlots::Slot> take_transfer_slot();

}  // namespace velmora::installer

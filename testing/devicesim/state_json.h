// The simulated devices' state as JSON, for scripts that check what a run left behind.
#pragma once

#include <nlohmann/json.hpp>

#include "devicesim/simulator.h"

namespace devicesim {

// One device's state: properties, settings, packages, owner, admins, files (content when it is
// text of at most 4 KiB), clock, input events, hotspot fields and the command log.
nlohmann::json state_to_json(const DeviceState& state);

// {"devices": [{"serial": ..., "state": ..., ...state_to_json}]} for every listed device.
nlohmann::json simulator_to_json(Simulator& simulator);

}  // namespace devicesim

// What each plug-in of the soak is: a fresh simulated display, perhaps with one fault, and the
// outcome the station must give it (on screen and in its install record line).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "devicesim/scenario.h"

namespace soak {

enum class Fault {
  None,
  CutPush,          // the first file push loses its stream before the display answers
  LostShell,        // the display is pulled out while its first shell command runs
  InstallRefused,   // the streamed app install answers a failure
  StalledDownload,  // a new app version whose download stalls halfway (package server)
  Unsupported,      // a display of another maker
  Unidentified,     // every shell command fails, so its properties cannot be read
};

// Plug-ins per round of the fault cycle: a run of this many meets every fault once or more.
inline constexpr std::size_t kCycleLength = 20;

// A short name for reports: "none", "cut push", ...
std::string_view fault_name(Fault fault);

// The fault of plug-in `number` (0-based): a fixed cycle of kCycleLength plug-ins with 12 plain
// displays and every fault at least once.
Fault fault_of(std::size_t number);

// One fresh display with `device_serial` (its ro.serialno) and the fault's simulator faults.
// StalledDownload needs the package server's side too (set up by the caller).
devicesim::Scenario scenario_for(Fault fault, const std::string& device_serial);

// How the station must end a plug-in.
struct Expected {
  bool success = false;
  // The failed task's text in the record line; empty: no task ran (the record's error says why)
  // or success.
  std::string failed_task;
  // The start of the station's final plain line for the display after "SERIAL: ".
  std::string screen_start;
  // Text the record's reason holds (the failed task's diagnostic, else its error): the fault's
  // own wording, so that a failure for another reason does not pass.
  std::string reason;
};

Expected expected_for(Fault fault);

}  // namespace soak

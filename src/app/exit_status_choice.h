// The process exit status, chosen from how the displays ended: the one place a display's end
// becomes a status (error/exit_status.h names them).
#pragma once

#include <vector>

#include "fleet/display_end.h"

namespace velmora::app {

// The status a run of this display alone ends with, as its record line also says: 0 installed,
// updated or already current; kUsageStatus when a question could not be shown; kFailureStatus for
// a failed task, a stop or refused answers; for a failure before the tasks or a display left
// alone, kFailureStatus when the run is `unattended` and 0 otherwise (an interactive run reports
// it and waits for Enter).
int display_status(const fleet::DisplayEnd& end, bool unattended);

// What a run's status depends on besides its displays' ends.
struct RunRules {
  bool unattended = true;
  // The run is for the displays it finds (a one-display run, --all): when it attempts none, it
  // fails (unattended). A station (--watch) may end having met none.
  bool needs_an_attempt = false;
  // An address of --connect or --connect-file could not be reached: the run fails, though the
  // other displays went on.
  bool address_failed = false;
};

// The run's exit status from its displays' ends: the highest display_status among the displays
// attempted (a display left alone fails a run only through `needs_an_attempt`), then
// kFailureStatus when an address failed or, unattended, nothing needed was attempted; else 0.
int run_status(const std::vector<fleet::DisplayEnd>& ends, const RunRules& rules);

}  // namespace velmora::app

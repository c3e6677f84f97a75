// How one display's provisioning ended, in every mode: the display pipeline returns it, the fleet
// lists it, the summary shows it, and the exit statuses are read from it here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace velmora::fleet {

struct DisplayEnd {
  enum class Kind {
    Installed,  // every task reached was done or skipped
    Failed,     // a task failed, or something before the tasks (identification, options, ...)
    Stopped,    // a stop request ended it before its next task
    LeftAlone,  // not worked on: unsupported, not provisioned (maintenance), not ready, not started
    Refused,    // the answers do not fit this display (a name from its serial breaks the rules)
    Aborted,    // a question could not be shown
  };
  std::string serial = {};
  std::string model = {};  // empty when the display could not be identified
  Kind kind = Kind::Installed;
  // Failed: the failing task's text, empty when it failed before its first task. Stopped: the
  // last task reached, empty when none.
  std::string task = {};
  // Failed, LeftAlone, Refused, Aborted: why, as the user message reads, the password hidden.
  std::string reason = {};
  // Failed at a task: the error's diagnostic line, the password hidden.
  std::string diagnostic = {};
  // Installed in a maintenance run: installer::change_summary of its record.
  std::string changes = {};
  // Failed, LeftAlone: the error itself, for a one-display run's final report.
  std::optional<InstallerError> error = {};
  // Failed: the path of the support log written for it (record/support_log); empty when none.
  std::string support_log = {};
  // The USB port path the server listed the display at; absent when it gave none.
  std::optional<std::string> port = {};
  // Without a port: the transport id that tells the display apart from another of its list with
  // the same serial; absent otherwise.
  std::optional<std::uint64_t> transport_id = {};

  // Every field equal, the errors by their diagnostic.
  friend bool operator==(const DisplayEnd& a, const DisplayEnd& b);
};

// How the run's lines name a display: its serial, then " usb:" and its port when the server gave
// one, else " transport_id:" and `transport_id` when given, so two displays sharing a serial read
// apart (adb's own words). Raw: the screen escapes it.
std::string display_label(std::string_view serial, const std::optional<std::string>& port,
                          const std::optional<std::uint64_t>& transport_id = std::nullopt);

// The end of a display that could not be identified: Failed before its tasks, with the error and
// its message on one line as the reason.
DisplayEnd unidentified(std::string serial, InstallerError error);

// The end of a display the support check turned away (unsupported; in a maintenance run not
// provisioned, or the question failed): LeftAlone, with the error and its message on one line.
DisplayEnd turned_away(std::string serial, std::string model, InstallerError error);

// The status a run of this display alone ends with, as its record line also says: 0 installed;
// kUsageStatus when a question could not be shown; kFailureStatus for a failed task, a stop or
// refused answers; for a failure before the tasks or a display left alone, kFailureStatus when
// the run is `unattended` and 0 otherwise (an interactive run reports it and waits for Enter).
int display_status(const DisplayEnd& end, bool unattended);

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

// How many of `ends` had their provisioning attempted (all but those left alone).
std::size_t attempted(const std::vector<DisplayEnd>& ends);

// The run's exit status from its displays' ends: the highest display_status among the displays
// attempted (a display left alone fails a run only through `needs_an_attempt`), then
// kFailureStatus when an address failed or, unattended, nothing needed was attempted; else 0.
int run_status(const std::vector<DisplayEnd>& ends, const RunRules& rules);

}  // namespace velmora::fleet

// How one display's provisioning ended, in every mode: the display pipeline returns it, the fleet
// lists it, the summary shows it, and the entry chooses the exit status from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "record/display_outcome.h"

namespace velmora::fleet {

struct DisplayEnd {
  // The end's kind and why: the record's own (record::DisplayOutcome), so that every reader of
  // either counts alike.
  using Kind = record::DisplayOutcome::Kind;
  using Why = record::DisplayOutcome::Why;
  std::string serial = {};
  std::string model = {};  // empty when the display could not be identified
  Kind kind = Kind::Installed;
  // Failed: the failing task's text, empty when it failed before its first task. Stopped: the
  // last task reached, empty when none.
  std::string task = {};
  // Failed, LeftAlone, Refused: why, as the user message reads, the password hidden.
  std::string reason = {};
  // Failed at a task: the error's diagnostic line, the password hidden.
  std::string diagnostic = {};
  // Updated or left alone as already current in a maintenance run: installer::change_summary of
  // its record.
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
  // What made the end, where `kind` alone does not say it.
  Why why = Why::None;

  // The end as the record writes it.
  record::DisplayOutcome outcome() const { return {kind, why}; }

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

// The end of a display the support check turned away, with the error and its message on one line
// as the reason: LeftAlone as not supported (InstallerNotFound) or, in a maintenance run, not
// provisioned (NotProvisioned); Failed before its tasks when the check itself failed.
DisplayEnd turned_away(std::string serial, std::string model, InstallerError error);

// How many of `ends` had their provisioning attempted (record::DisplayOutcome::attempted).
std::size_t attempted(const std::vector<DisplayEnd>& ends);

}  // namespace velmora::fleet

// The install record: one JSON line per display and run, appended to a file the runs share, so
// support can tell later what was done to which display. These are the line's contents; the
// line's text is written by line_writer and read back by line_reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args/options.h"
#include "device/device_info.h"
#include "record/display_outcome.h"
#include "record/package_origin.h"

namespace velmora::record {

// One task as the run left it.
struct RecordedTask {
  std::string text;
  std::string outcome;  // "done", "skipped" or "failed"
  std::uint64_t duration_ms = 0;
  // A failure's diagnostic line, as the terminal printed it: for scripts and support.
  std::optional<std::string> diagnostic;

  friend bool operator==(const RecordedTask&, const RecordedTask&) = default;
};

// An installed package's version before and after the run; absent where it could not be read.
struct VersionChange {
  std::optional<std::string> before;
  std::optional<std::string> after;

  friend bool operator==(const VersionChange&, const VersionChange&) = default;
};

// An APK installed on the display and the signers it names: what a site learns its pins from.
struct RecordedSigners {
  std::string file;                  // the package file's name, as the host keeps it
  std::vector<std::string> digests;  // signer certificate SHA-256 digests, in file order
  bool pinned = false;               // every signer was pinned; false in a run without pins
  std::uint64_t more = 0;            // signers found beyond `digests`, counted, not listed

  friend bool operator==(const RecordedSigners&, const RecordedSigners&) = default;
};

// Everything one line holds.
struct InstallRecord {
  std::uint64_t unix_seconds = 0;  // when the installation sequence ended
  std::string installer_version;
  std::string host_os;
  device::DeviceInfo device;
  std::string device_name;
  // The hotspot password is never written: a record read back has an empty one.
  args::InstallOptions options;
  bool beta = false;
  bool unattended = false;
  bool update = false;                 // a maintenance run (--update), not an installation
  std::optional<std::string> address;  // the address of a display reached over the network
  std::string app_package;
  VersionChange app;
  VersionChange webview;
  // Where the packages came from; absent when the run reached no package (an unsupported device).
  std::optional<PackageOrigin> packages;
  std::vector<RecordedTask> tasks;
  std::optional<std::string> error;  // the reported failure before any task, if any
  // How the display's run ended; written as the line's "result" and "why".
  DisplayOutcome outcome;
  // Why it ended so, in words, as the several-display summary says it: why it was left alone,
  // refused, stopped or failed (a failed task's error message, not its diagnostic). Absent for a
  // display installed or updated, and in lines of earlier versions but for a display left alone.
  std::optional<std::string> reason;
  int exit_status = 0;  // the status the run gives for this display (error/exit_status.h)
  // The path of the failed display's support log (record/support_log); absent when none was
  // written.
  std::optional<std::string> support_log;

  // Each APK installed on the display with its signers, pinned or not, in install order.
  std::vector<RecordedSigners> signers;

  // Which display this was among several, and where. The USB port path the ADB server listed it
  // at (absent when it gave none, as for a display on the network), the server's transport id
  // for it (absent where the run did not list it in the long form) and the station: the host's
  // name.
  std::optional<std::string> port;
  std::optional<std::uint64_t> transport_id;
  std::string station;
  // The link whose transfer slots the display took turns on ("hub 1-1", "port 1-3", "other":
  // adb/shared_link); absent where the run took no turns (a run for one display).
  std::optional<std::string> link;

  friend bool operator==(const InstallRecord&, const InstallRecord&) = default;
};

// The outcome a line of an earlier version meant, from its fields, when the line's "result" does
// not name one: "left alone" with a reason, else "failed" with an error or a failed task, else
// installed (updated in a maintenance run), as such lines have always been read.
DisplayOutcome earlier_outcome(const InstallRecord& record);

// A record with the fields every line has, whatever became of its display: the time now, the
// installer's version, the host and its name (the station), the display's identity (only its serial
// when it could not be identified), the beta switch and whether the run is unattended.
InstallRecord display_record(device::DeviceInfo identity, bool beta, bool unattended);

}  // namespace velmora::record

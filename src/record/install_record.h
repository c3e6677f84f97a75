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
#include "record/package_origin.h"

namespace velmora::record {

// One task as the run left it.
struct RecordedTask {
  std::string text;
  std::string outcome;  // "done", "skipped" or "failed"
  std::uint64_t duration_ms = 0;
  std::optional<std::string> diagnostic;  // for a failure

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
  // Why a maintenance run left the display alone without touching it (not provisioned yet).
  std::optional<std::string> left_alone;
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

  friend bool operator==(const InstallRecord&, const InstallRecord&) = default;
};

// How a display's run ended, as the line's "result" says it: "left alone" when a maintenance run
// did not touch it, else "failed" when there is an error or a failed task, else "success".
std::string_view record_result(const InstallRecord& record);

// A record with the fields every line has, whatever became of its display: the time now, the
// installer's version, the host and its name (the station), the display's identity (only its serial
// when it could not be identified), the beta switch and whether the run is unattended.
InstallRecord display_record(device::DeviceInfo identity, bool beta, bool unattended);

}  // namespace velmora::record

// The install record: one JSON line per device and run, appended to a file the runs share, so
// support can tell later what was done to which display.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "args/options.h"
#include "device/device_info.h"
#include "installer/package_source.h"
#include "installer/sequence.h"

namespace velmora::installer {

// One task as the run left it.
struct RecordedTask {
  std::string text;
  std::string outcome;  // "done", "skipped" or "failed"
  std::uint64_t duration_ms = 0;
  std::optional<std::string> diagnostic;  // for a failure
};

// An installed package's version before and after the run; absent where it could not be read.
struct VersionChange {
  std::optional<std::string> before;
  std::optional<std::string> after;
};

// Everything one line holds.
struct InstallRecord {
  std::uint64_t unix_seconds = 0;  // when the installation sequence ended
  std::string installer_version;
  std::string host_os;
  device::DeviceInfo device;
  std::string device_name;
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
};

// The report's tasks as the record writes them: "done", "skipped" or "failed", and a failure's
// diagnostic.
std::vector<RecordedTask> recorded_tasks(const SequenceReport& report);

// `text` with every occurrence of the password replaced by "[hidden]", in the forms it takes in
// an error text: as typed, quoted for the device shell, and both escaped as a diagnostic escapes
// its texts. Unchanged without a password.
std::string hide_password(std::string text, const std::optional<std::string>& password);

// "YYYY-MM-DDTHH:MM:SSZ" for seconds since 1970-01-01 00:00:00 UTC.
std::string iso8601_utc(std::uint64_t unix_seconds);

// The record as one compact JSON object and a line break. The hotspot password is never written:
// the options carry only the SSID, and every occurrence of the password in a diagnostic or error
// text is replaced with "[hidden]". "result" is "left alone" (and "reason" says why) for a display
// a maintenance run did not touch, else "success" when nothing failed; "run" is "update"
// for a maintenance run, else "install", and a maintenance run's "options" hold only "beta";
// "address" is the network address, or null. "packages" is {"source": "server", "address": ...}
// or {"source": "folder", "path": ..., "saved": ..., "server": ...}.
std::string record_line(const InstallRecord& record);

// Reads an environment variable as text; nullopt when unset or not valid text.
using RecordEnv = std::function<std::optional<std::string>(const char*)>;

// The default record file: on Windows %LOCALAPPDATA%\Velmora\installs.jsonl; elsewhere
// $XDG_STATE_HOME/velmora/installs.jsonl (an absolute XDG_STATE_HOME only), else
// $HOME/.local/state/velmora/installs.jsonl, with the host's separators. Nullopt when the
// variables it needs are unset or empty.
std::optional<std::string> default_record_path(const RecordEnv& env, bool windows);

}  // namespace velmora::installer

// Several displays provisioned at once through one ADB server: which listed devices are taken,
// left alone or waited for, their installations on a small pool of threads with a row each on
// the screen, and how each one ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "adb/device_handle.h"
#include "adb/device_list.h"
#include "concurrency/worker_pool.h"
#include "device/device_info.h"
#include "error/error.h"
#include "installer/device_installer.h"
#include "term/device_rows.h"
#include "term/fleet_screen.h"

namespace velmora::fleet {

// How one device's installation ended, as the work reports it.
struct DeviceResult {
  enum class End { Done, Failed, Stopped };
  End end = End::Done;
  // Failed: the failing task's text, empty when the run failed before its first task.
  // Stopped: the last task reached, empty when none.
  std::string task;
  std::string reason;  // Failed: why, on one line
};

// Installs on one supported device (`device` is its handle, which the installer object holds
// too). Runs on a pool thread whose progress sink is the device's row; `stop_requested` is to be
// asked before each task.
using DeviceWork = std::function<DeviceResult(const adb::DeviceHandle& device,
                                              installer::DeviceInstaller& installer,
                                              const std::function<bool()>& stop_requested)>;

// Told about a supported-device check that failed (on a pool thread): the device's identity and
// the InstallerNotFound error.
using UnsupportedNote =
    std::function<void(const device::DeviceInfo& info, const InstallerError& error)>;

struct FleetSettings {
  adb::ServerAddress server;
  // At most this many installations at once; 0: no limit.
  std::size_t jobs = 0;
  // Station mode: a device not ready yet ("unauthorized", "offline", ...) is waited for instead
  // of being left alone.
  bool watch = false;
};

// All members may be called from several threads; offer() from one thread at a time.
class Fleet {
 public:
  // The screen must outlive the fleet.
  Fleet(FleetSettings settings, term::FleetScreen& screen, DeviceWork work,
        UnsupportedNote on_unsupported = {});
  // Waits for every installation (wait()).
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Takes the server's current device list. Each serial is taken once per run: a device in
  // state "device" gets a job on the pool that identifies it; a supported one then gets a row and
  // its installation, an unsupported one is left alone and one that cannot be identified fails,
  // each with the reason on a line of its own. A device in another state is left alone with its
  // state, or in station mode noted once per state (not the passing states "offline",
  // "connecting" and "authorizing") and taken when it becomes ready. A serial that leaves the
  // list while its installation runs gets a line saying so, and one that comes back after it was
  // taken gets a line saying it is left alone. Does nothing once a stop has been requested.
  void offer(const std::vector<adb::DeviceEntry>& entries);
  // No new installation starts; running ones end before their next task.
  void request_stop();
  bool stop_requested() const { return stop_.load(); }
  // Blocks until every installation taken has ended.
  void wait();

  // Every device taken or left alone so far, in the order they were first seen.
  std::vector<term::DeviceOutcome> outcomes() const;
  // How many devices had an installation attempted.
  std::size_t attempted() const;
  // 0 when every attempted installation succeeded (also when none was attempted), else 1.
  int exit_status() const;

 private:
  void note(const std::string& serial, std::string text);
  void take(const std::string& serial);
  void run_one(std::size_t index, const adb::DeviceHandle& device);

  const FleetSettings settings_;
  term::FleetScreen& screen_;
  const DeviceWork work_;
  const UnsupportedNote on_unsupported_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;
  std::vector<term::DeviceOutcome> outcomes_;
  std::set<std::string> taken_;               // serials handled this run
  std::map<std::string, std::string> noted_;  // serial -> the state last noted (station)
  std::set<std::string> running_;             // serials whose installation runs
  std::set<std::string> unplugged_;           // running serials already noted as gone
  std::set<std::string> ready_;               // serials ready in the last list
  concurrency::WorkerPool pool_;
};

}  // namespace velmora::fleet

// Several displays provisioned at once through one ADB server: which listed devices are taken,
// left alone or waited for, their installations on a small pool of threads with a row each on
// the screen, and how each one ended. What is done to a display comes in as DisplayActions, so
// these decisions are plain code, tested with stand-ins for the displays.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adb/adb_error.h"
#include "adb/device_handle.h"
#include "adb/device_list.h"
#include "concurrency/worker_pool.h"
#include "device/device_info.h"
#include "error/error.h"
#include "fleet/display_end.h"
#include "installer/device_installer.h"
#include "term/fleet_screen.h"

namespace velmora::fleet {

// What the fleet does to one display. Called on pool threads, several at once.
class DisplayActions {
 public:
  virtual ~DisplayActions() = default;
  // Reads the display's identity; a failure ends the display as failed.
  virtual Result<device::DeviceInfo> identify(const adb::DeviceHandle& device) = 0;
  // The support check: the installer object, or the error (InstallerNotFound) that leaves the
  // display alone.
  virtual Result<std::unique_ptr<installer::DeviceInstaller>> check_support(
      adb::DeviceHandle device, device::DeviceInfo info) = 0;
  // Installs on a supported display (`device` is its handle, which the installer object holds
  // too) and returns how it ended (Installed, Updated, left alone as already current, Failed,
  // Stopped or Refused). Runs on a thread whose progress sink is the display's row;
  // `stop_requested` is to be asked before each task.
  virtual DisplayEnd install(const adb::DeviceHandle& device, installer::DeviceInstaller& installer,
                             const std::function<bool()>& stop_requested) = 0;
  // Notes a display the run leaves alone before its installation (`end`: not ready, or not
  // started when the run was stopped), so that it is counted where the others are.
  virtual void left_alone(const adb::DeviceHandle& device, const DisplayEnd& end) {
    (void)device;
    (void)end;
  }
  // The support log written for `device` when its identification failed, taken once; empty when
  // none was written.
  virtual std::string take_support_log(const adb::DeviceHandle& device) {
    (void)device;
    return {};
  }
};

// Where the server's device lists come from (the live list, or a test's script).
class DeviceLists {
 public:
  virtual ~DeviceLists() = default;
  // Blocks until the next list; nullopt once stop() has been called; an error when the lists
  // are lost for good.
  virtual adb::AdbResult<std::optional<std::vector<adb::DeviceEntry>>> next() = 0;
  // Ends a wait in next() from any thread, and every later one.
  virtual void stop() = 0;
};

struct FleetSettings {
  adb::ServerAddress server = {};
  // At most this many installations at once; 0: no limit.
  std::size_t jobs = 0;
  // Station mode: a device not ready yet ("unauthorized", "offline", ...) is waited for instead
  // of being left alone, and every list is followed until the lists end.
  bool watch = false;
  // --all: how long to wait for a list holding a ready device; zero takes the first list.
  std::chrono::milliseconds wait{0};
};

// One display as the station shows it at a moment (Fleet::live).
struct LiveDisplay {
  // Its end once it has one; while it runs, what is known of it so far (serial, port, model).
  DisplayEnd end = {};
  bool running = false;
  std::optional<term::DeviceRow> row = {};        // its row on the screen, once it has one
  std::chrono::steady_clock::duration elapsed{};  // since it was taken, up to its end
};

// All members may be called from several threads; offer() and follow() from one thread at a
// time.
class Fleet {
 public:
  // The screen and the actions must outlive the fleet.
  Fleet(FleetSettings settings, term::FleetScreen& screen, DisplayActions& actions);
  // Waits for every installation (wait()).
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Offers the lists of `lists` until they end. Station mode offers every list; otherwise the
  // first list is taken, or with a wait the first one holding a ready device within it (the last
  // one seen when none comes in time: its devices are left alone with their states). Stops
  // `lists` before it returns. Returns the reason when the lists were lost.
  std::optional<std::string> follow(DeviceLists& lists);

  // Takes the server's current device list. Each display (its serial, and its USB port when the
  // list gives one) is taken once per run and addressed by its transport id when the list gives
  // one; lines and rows name it by display_label. A device in state "device" gets a job on the
  // pool that identifies it; a supported one then gets a row and its installation, an
  // unsupported one is left alone and one that cannot be identified fails, each with the reason
  // on a line of its own. A device in another state is left alone with its state, or in station
  // mode noted once per state (not the passing states "offline", "connecting" and
  // "authorizing") and taken when it becomes ready. A display that leaves the list while its
  // installation runs gets a line saying so, and one that comes back after it was taken gets a
  // line saying it is left alone. Does nothing once a stop has been requested.
  void offer(const std::vector<adb::DeviceEntry>& entries);
  // No new installation starts; running ones end before their next task.
  void request_stop();
  bool stop_requested() const { return stop_.load(); }
  // Blocks until every installation taken has ended.
  void wait();

  // How every device taken or left alone so far ended, in the order they were first seen (its
  // serial and model as the run saw them, texts on one line); the entry chooses the run's exit
  // status from them.
  std::vector<DisplayEnd> outcomes() const;
  // Every display of outcomes(), in its order, with whether it still runs, its row and its time;
  // copied under the fleet's lock, never waiting for a display's work.
  std::vector<LiveDisplay> live() const;

 private:
  // A line above the rows about the display the run names `label` (display_label).
  void note(const std::string& label, std::string text);
  void take(const adb::DeviceEntry& entry, const std::string& key);
  // The handle a job reaches `entry` through: by its transport id where the server gives one,
  // since its serial may not be its own.
  adb::DeviceHandle handle_of(const adb::DeviceEntry& entry) const;
  // Tells the actions of the display at `index`, whose installation the stop kept from starting.
  void leave_unstarted(std::size_t index, const adb::DeviceHandle& device);
  void run_one(std::size_t index, const adb::DeviceHandle& device, const std::string& key);
  // Adds a display's entry to outcomes_ and its times; `ended`: it ends as it is added. Under
  // the lock.
  void add_locked(DisplayEnd end, bool ended);
  // Sets the end of the display at `index` and stops its clock. Under the lock.
  void end_locked(std::size_t index, DisplayEnd end);

  const FleetSettings settings_;
  term::FleetScreen& screen_;
  DisplayActions& actions_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;
  std::vector<DisplayEnd> outcomes_;
  // Beside each of outcomes_: when it was taken, when it ended (absent while it runs), its row.
  struct Clock {
    std::chrono::steady_clock::time_point taken;
    std::optional<std::chrono::steady_clock::time_point> ended;
    std::optional<term::FleetScreen::RowId> row;
  };
  std::vector<Clock> clocks_;
  // Displays are known by a key: the serial, and the USB port where the server gives one.
  std::set<std::string> taken_;                 // keys handled this run
  std::map<std::string, std::string> noted_;    // key -> the state last noted (station)
  std::map<std::string, std::string> running_;  // key -> label, for installations running
  std::set<std::string> unplugged_;             // running keys already noted as gone
  std::set<std::string> ready_;                 // keys ready in the last list
  concurrency::WorkerPool pool_;
};

}  // namespace velmora::fleet

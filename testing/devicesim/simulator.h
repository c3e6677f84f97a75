// The simulated displays behind one front end: the devices with their ADB state words, and
// the faults the front end injects. Thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "devicesim/device_model.h"
#include "devicesim/link.h"
#include "devicesim/scenario.h"

namespace devicesim {

// A device as the ADB server lists it.
class SimDevice {
 public:
  explicit SimDevice(const DeviceSpec& spec);

  const std::string& serial() const { return model_.serial(); }
  // The state word of the device list ("device", "unauthorized", ...).
  std::string state() const;
  void set_state(std::string state);
  const std::string& features() const { return features_; }
  DeviceModel& model() { return model_; }
  // The cable's shared byte timeline; null when bytes pass at once.
  const std::shared_ptr<Link>& link() const { return link_; }
  // Milliseconds the display spends installing each MiB of a package.
  std::uint32_t install_ms_per_mib() const { return install_ms_per_mib_; }
  // The bus its link names: the hub it hangs off; empty for a cable of its own or none.
  const std::string& bus() const { return bus_; }

 private:
  mutable std::mutex mutex_;
  std::string state_;
  const std::string features_;
  DeviceModel model_;
  const std::shared_ptr<Link> link_;
  const std::uint32_t install_ms_per_mib_;
  const std::string bus_;
};

// The most package transfers (the file data of a pushed .apk, the bytes of a streamed install)
// that were under way at one moment to this simulator's devices with a link: in all, on one
// link, and how many links carried one at once.
struct TransferPeaks {
  std::size_t transfers = 0;
  std::size_t per_link = 0;
  std::size_t links = 0;
};

class Simulator {
 public:
  explicit Simulator(const Scenario& scenario = Scenario{});
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Builds a simulator from scenario JSON text; fails with the parser's message.
  static tl::expected<std::unique_ptr<Simulator>, std::string> from_json(const std::string& text);

  // The listed devices in order; the pointers stay valid while the simulator lives, even after
  // unplug.
  std::vector<std::shared_ptr<SimDevice>> devices() const;
  // The device with this serial, or nullptr.
  std::shared_ptr<SimDevice> find(std::string_view serial) const;
  // The model of the n-th listed device; n must be in range.
  DeviceModel& device(std::size_t n = 0);

  // Adds a device at the end of the list (plugging it in).
  std::shared_ptr<SimDevice> plug(const DeviceSpec& spec);
  // Removes the device from the list; false when no device has this serial.
  bool unplug(std::string_view serial);

  // The FAIL message for this request when a fail rule matches (counting it), else nullopt.
  std::optional<std::string> take_fail(std::string_view request);
  // The byte budget of the answer to this request when a drop rule matches (counting it).
  std::optional<std::size_t> take_drop(std::string_view request);
  // The answer bytes after which the display is unplugged when an unplug rule matches this
  // device service (counting it).
  std::optional<std::size_t> take_unplug(std::string_view service);
  bool bad_shell_channel() const;
  std::optional<std::string> sync_fail() const;
  std::optional<std::string> install_reply() const;
  // The noise rules whose command starts `command_line`, in scenario order.
  std::vector<NoiseRule> noise_for(std::string_view command_line) const;
  // The piece size of device service answers; 0: whole.
  std::size_t split_replies() const;
  // Replaces the faults (and their counters).
  void set_faults(Faults faults);

  // A package transfer to a device with a link begins or ends (devices without one are not
  // counted).
  void transfer_began(const SimDevice& device);
  void transfer_ended(const SimDevice& device);
  TransferPeaks transfer_peaks() const;

  // Every request text the front end received, in order (for asserting what a client sent).
  std::vector<std::string> requests() const;
  void record_request(std::string request);

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SimDevice>> devices_;
  Faults faults_;
  std::vector<int> fail_counts_, drop_counts_, unplug_counts_;
  std::vector<std::string> requests_;
  std::map<const Link*, std::size_t> active_transfers_;
  TransferPeaks transfer_peaks_;
};

}  // namespace devicesim

// One simulated device behind a lock: the shell and the front ends act on it from their own
// threads, tests read snapshots of it.
#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "devicesim/device_state.h"
#include "devicesim/scenario.h"

namespace devicesim {

class DeviceModel {
 public:
  explicit DeviceModel(const DeviceSpec& spec);

  // Runs f with the state locked and returns its result; f must not call back into this model.
  template <typename F>
  auto with_state(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(state_);
  }
  // Returns a copy of the whole state.
  DeviceState snapshot() const;

  // Convenience readers for tests; each takes the lock once.
  std::string property(const std::string& name) const;
  std::optional<std::string> setting(const std::string& ns, const std::string& key) const;
  std::optional<Package> package(const std::string& name) const;
  std::optional<FileEntry> file(const std::string& path) const;
  std::optional<Component> device_owner() const;
  std::pair<std::string, std::string> hotspot() const;  // (SSID, password) as saved

  const std::string& serial() const { return serial_; }

 private:
  const std::string serial_;
  mutable std::mutex mutex_;
  DeviceState state_;
};

}  // namespace devicesim

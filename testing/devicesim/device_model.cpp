/*
 * Builds the locked state from a spec with make_state and answers single questions about it, each
 * reader returning a copy so that no reference escapes the lock.
 */
#include "devicesim/device_model.h"

namespace devicesim {

// The serial is kept outside the state as a constant, so serial() can return it without locking.
DeviceModel::DeviceModel(const DeviceSpec& spec) : serial_(spec.serial), state_(make_state(spec)) {}

DeviceState DeviceModel::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::string DeviceModel::property(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return state_.property(name);
}

std::optional<std::string> DeviceModel::setting(const std::string& ns,
                                                const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto n = state_.settings.find(ns);
  if (n == state_.settings.end()) return std::nullopt;
  auto it = n->second.find(key);
  if (it == n->second.end()) return std::nullopt;
  return it->second;
}

// An entry can remain in the map with installed false; it is reported as absent.
std::optional<Package> DeviceModel::package(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = state_.packages.find(name);
  if (it == state_.packages.end() || !it->second.installed) return std::nullopt;
  return it->second;
}

// The path is normalised first, so "/storage/emulated/0/a" finds the entry kept as "/sdcard/a".
std::optional<FileEntry> DeviceModel::file(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = state_.files.find(normalise_path(path));
  if (it == state_.files.end()) return std::nullopt;
  return it->second;
}

std::optional<Component> DeviceModel::device_owner() const {
  std::lock_guard lock(mutex_);
  return state_.device_owner;
}

std::pair<std::string, std::string> DeviceModel::hotspot() const {
  std::lock_guard lock(mutex_);
  return {state_.tether.ssid(), state_.tether.password()};
}

}  // namespace devicesim

#include "devicesim/simulator.h"

#include <algorithm>

namespace devicesim {

SimDevice::SimDevice(const DeviceSpec& spec)
    : state_(spec.state),
      features_(spec.features),
      model_(spec),
      link_(spec.link
                ? link_for_bus(spec.link->bus, static_cast<double>(spec.link->bytes_per_second))
                : nullptr),
      install_ms_per_mib_(spec.link ? spec.link->install_ms_per_mib : 0),
      bus_(spec.link ? spec.link->bus : std::string()) {}

std::string SimDevice::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void SimDevice::set_state(std::string state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

Simulator::Simulator(const Scenario& scenario) {
  for (const DeviceSpec& spec : scenario.devices)
    devices_.push_back(std::make_shared<SimDevice>(spec));
  set_faults(scenario.faults);
}

tl::expected<std::unique_ptr<Simulator>, std::string> Simulator::from_json(
    const std::string& text) {
  auto scenario = parse_scenario(text);
  if (!scenario) return tl::unexpected(scenario.error());
  return std::make_unique<Simulator>(*scenario);
}

std::vector<std::shared_ptr<SimDevice>> Simulator::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::shared_ptr<SimDevice> Simulator::find(std::string_view serial) const {
  std::lock_guard lock(mutex_);
  for (const auto& d : devices_)
    if (d->serial() == serial) return d;
  return nullptr;
}

DeviceModel& Simulator::device(std::size_t n) {
  std::lock_guard lock(mutex_);
  return devices_.at(n)->model();
}

void Simulator::transfer_began(const SimDevice& device) {
  if (!device.link()) return;
  std::lock_guard lock(mutex_);
  const std::size_t on_link = ++active_transfers_[device.link().get()];
  std::size_t transfers = 0;
  for (const auto& [link, count] : active_transfers_) transfers += count;
  transfer_peaks_.transfers = std::max(transfer_peaks_.transfers, transfers);
  transfer_peaks_.per_link = std::max(transfer_peaks_.per_link, on_link);
  transfer_peaks_.links = std::max(transfer_peaks_.links, active_transfers_.size());
}

void Simulator::transfer_ended(const SimDevice& device) {
  if (!device.link()) return;
  std::lock_guard lock(mutex_);
  const auto found = active_transfers_.find(device.link().get());
  if (found != active_transfers_.end() && --found->second == 0) active_transfers_.erase(found);
}

TransferPeaks Simulator::transfer_peaks() const {
  std::lock_guard lock(mutex_);
  return transfer_peaks_;
}

std::shared_ptr<SimDevice> Simulator::plug(const DeviceSpec& spec) {
  auto device = std::make_shared<SimDevice>(spec);
  std::lock_guard lock(mutex_);
  devices_.push_back(device);
  return device;
}

bool Simulator::unplug(std::string_view serial) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [&](const auto& d) { return d->serial() == serial; });
  if (it == devices_.end()) return false;
  devices_.erase(it);
  return true;
}

std::optional<std::string> Simulator::take_fail(std::string_view request) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < faults_.fail.size(); ++i) {
    const FailRule& rule = faults_.fail[i];
    if (request.substr(0, rule.request.size()) != rule.request) continue;
    if (rule.times > 0 && fail_counts_[i] >= rule.times) continue;
    ++fail_counts_[i];
    return rule.message;
  }
  return std::nullopt;
}

std::optional<std::size_t> Simulator::take_drop(std::string_view request) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < faults_.drop.size(); ++i) {
    const DropRule& rule = faults_.drop[i];
    if (request.substr(0, rule.request.size()) != rule.request) continue;
    if (rule.times > 0 && drop_counts_[i] >= rule.times) continue;
    ++drop_counts_[i];
    return rule.after_bytes;
  }
  return std::nullopt;
}

std::optional<std::size_t> Simulator::take_unplug(std::string_view service) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < faults_.unplug.size(); ++i) {
    const UnplugRule& rule = faults_.unplug[i];
    if (service.find(rule.service) == std::string_view::npos) continue;
    if (rule.times > 0 && unplug_counts_[i] >= rule.times) continue;
    ++unplug_counts_[i];
    return rule.after_bytes;
  }
  return std::nullopt;
}

bool Simulator::bad_shell_channel() const {
  std::lock_guard lock(mutex_);
  return faults_.bad_shell_channel;
}

std::optional<std::string> Simulator::sync_fail() const {
  std::lock_guard lock(mutex_);
  return faults_.sync_fail;
}

std::optional<std::string> Simulator::install_reply() const {
  std::lock_guard lock(mutex_);
  return faults_.install_reply;
}

std::vector<NoiseRule> Simulator::noise_for(std::string_view command_line) const {
  std::lock_guard lock(mutex_);
  std::vector<NoiseRule> rules;
  for (const NoiseRule& rule : faults_.noise) {
    if (command_line.starts_with(rule.command)) rules.push_back(rule);
  }
  return rules;
}

std::size_t Simulator::split_replies() const {
  std::lock_guard lock(mutex_);
  return faults_.split_replies;
}

void Simulator::set_faults(Faults faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
  fail_counts_.assign(faults_.fail.size(), 0);
  drop_counts_.assign(faults_.drop.size(), 0);
  unplug_counts_.assign(faults_.unplug.size(), 0);
}

std::vector<std::string> Simulator::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Simulator::record_request(std::string request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

}  // namespace devicesim

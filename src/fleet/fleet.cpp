#include "fleet/fleet.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string_view>

#include "adb/shared_link.h"
#include "installer/transfer_gate.h"
#include "platform/deadline.h"
#include "platform/usb_port.h"
#include "term/row_progress.h"

namespace velmora::fleet {
namespace {

constexpr std::string_view kReadyState = "device";

bool is_transitional(const std::string& state) {
  return state == "offline" || state == "connecting" || state == "authorizing";
}

std::size_t pool_cap(std::size_t jobs) {
  return jobs == 0 ? std::numeric_limits<std::size_t>::max() : jobs;
}

// The transport id a display is shown with: only where its key needed it (display_keys).
std::optional<std::uint64_t> shown_id(const std::optional<std::uint64_t>& transport_id,
                                      const std::string& key) {
  if (key.find("\nid:") == std::string::npos) return std::nullopt;
  return transport_id;
}

DisplayEnd left_alone(const adb::DeviceEntry& entry, const std::string& key, DisplayEnd::Why why,
                      std::string reason) {
  return {.serial = entry.serial,
          .kind = DisplayEnd::Kind::LeftAlone,
          .reason = term::one_line(reason),
          .port = entry.port,
          .transport_id = shown_id(entry.transport_id, key),
          .why = why};
}

// The link a display's row names: the one whose transfer slots it takes turns on, with the rate
// the host gives for it where it gives one ("hub 1-1 480M"); empty while transfers are not
// limited.
std::string shown_link(const adb::DeviceHandle& device) {
  auto link = installer::transfer_link(device);
  if (!link) return {};
  const adb::SharedLink shared = adb::shared_link(device.port);
  if (shared.kind == adb::SharedLink::Kind::Other) return *link;
  if (const auto facts = platform::usb_port_facts(shared.path)) {
    *link += " " + facts->speed_mbits + "M";
  }
  return *link;
}

// Each entry's place in the run: its serial, and its USB port when the server gives one, so that
// a display plugged back into its port is the one handled before, and two sharing a serial at
// two ports are two. Where the server gives no port (Windows), entries of one list that share a
// serial are told apart by their transport ids.
std::vector<std::string> display_keys(const std::vector<adb::DeviceEntry>& entries) {
  std::map<std::string_view, std::size_t> portless;
  for (const adb::DeviceEntry& entry : entries) {
    if (!entry.port) ++portless[entry.serial];
  }
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const adb::DeviceEntry& entry : entries) {
    // A line feed never appears in a listed serial, so no key can pose as another.
    if (entry.port) {
      keys.push_back(entry.serial + "\nusb:" + *entry.port);
    } else if (portless[entry.serial] > 1 && entry.transport_id) {
      keys.push_back(entry.serial + "\nid:" + std::to_string(*entry.transport_id));
    } else {
      keys.push_back(entry.serial);
    }
  }
  return keys;
}

std::string label_of(const adb::DeviceEntry& entry, const std::string& key) {
  return display_label(entry.serial, entry.port, shown_id(entry.transport_id, key));
}

bool any_ready(const std::vector<adb::DeviceEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const adb::DeviceEntry& entry) { return entry.state == kReadyState; });
}

}  // namespace

Fleet::Fleet(FleetSettings settings, term::FleetScreen& screen, DisplayActions& actions)
    : settings_(std::move(settings)),
      screen_(screen),
      actions_(actions),
      pool_(pool_cap(settings_.jobs)) {}

Fleet::~Fleet() {
  wait();
}

void Fleet::note(const std::string& label, std::string text) {
  screen_.print(term::plain_task_line(label, term::one_line(text)) + "\n");
}

std::optional<std::string> Fleet::follow(DeviceLists& lists) {
  // --all with a wait gives up on a ready device by ending the wait for the next list.
  std::optional<platform::Deadline> deadline;
  if (!settings_.watch && settings_.wait.count() > 0) {
    deadline.emplace(settings_.wait, [&lists] { lists.stop(); });
  }
  std::optional<std::string> lost;
  std::optional<std::vector<adb::DeviceEntry>> last;
  while (true) {
    auto entries = lists.next();
    if (!entries) {
      lost = entries.error().message();
      break;
    }
    if (!*entries) break;
    if (settings_.watch) {
      offer(**entries);
      continue;
    }
    last = std::move(**entries);
    if (!deadline || any_ready(*last)) break;
  }
  deadline.reset();
  lists.stop();
  if (last) offer(*last);
  return lost;
}

void Fleet::offer(const std::vector<adb::DeviceEntry>& entries) {
  if (stop_requested()) return;
  const std::vector<std::string> keys = display_keys(entries);
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, label] : running_) {
      bool listed = false;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        listed = listed || (keys[i] == key && entries[i].state == kReadyState);
      }
      if (!listed && unplugged_.insert(key).second) {
        note(label, "disconnected during its installation");
      }
    }
  }
  std::set<std::string> ready;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].state == kReadyState) ready.insert(keys[i]);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (stop_requested()) return;
    const adb::DeviceEntry& entry = entries[i];
    const std::string& key = keys[i];
    std::optional<DisplayEnd> not_ready;
    {
      std::lock_guard lock(mutex_);
      if (taken_.count(key) > 0) {
        // Plugged in again: said once per return, so the technician knows it was not missed.
        if (entry.state == kReadyState && ready_.count(key) == 0 && running_.count(key) == 0) {
          note(label_of(entry, key), "already handled in this run, left alone");
        }
        continue;
      }
      if (entry.state != kReadyState) {
        if (settings_.watch) {
          // A display just plugged in passes through these on its own; no need to say so.
          if (is_transitional(entry.state)) continue;
          std::string& last = noted_[key];
          if (last != entry.state) {
            last = entry.state;
            note(label_of(entry, key), entry.state + ", waiting until it is ready");
          }
          continue;
        }
        taken_.insert(key);
        add_locked(left_alone(entry, key, DisplayEnd::Why::NotReady, "state " + entry.state), true);
        note(label_of(entry, key), "left alone: state " + entry.state);
        not_ready = outcomes_.back();
      } else {
        taken_.insert(key);
      }
    }
    if (not_ready) {
      actions_.left_alone(handle_of(entry), *not_ready);
      continue;
    }
    take(entry, key);
  }
  std::lock_guard lock(mutex_);
  ready_ = std::move(ready);
}

void Fleet::take(const adb::DeviceEntry& entry, const std::string& key) {
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    index = outcomes_.size();
    // Filled in as the device's job goes; a job never started reads as left alone.
    add_locked(left_alone(entry, key, DisplayEnd::Why::NotStarted,
                          "stopped before its installation started"),
               false);
  }
  pool_.submit([this, index, key, device = handle_of(entry)] { run_one(index, device, key); });
}

adb::DeviceHandle Fleet::handle_of(const adb::DeviceEntry& entry) const {
  // Addressed by its transport id where the server gives one: its serial may not be its own.
  return {entry.serial, settings_.server, entry.transport_id, entry.port,
          entry.transport_id.has_value()};
}

void Fleet::leave_unstarted(std::size_t index, const adb::DeviceHandle& device) {
  DisplayEnd end;
  {
    std::lock_guard lock(mutex_);
    end = outcomes_[index];
    clocks_[index].ended = std::chrono::steady_clock::now();
  }
  actions_.left_alone(device, end);
}

void Fleet::run_one(std::size_t index, const adb::DeviceHandle& device, const std::string& key) {
  if (stop_requested()) {
    leave_unstarted(index, device);
    return;
  }
  const std::string& serial = device.serial;
  const std::optional<std::uint64_t> shown = shown_id(device.transport_id, key);
  const std::string label = display_label(serial, device.port, shown);
  // Identified on the pool, so that several devices are read at once.
  auto info = actions_.identify(device);
  if (!info) {
    DisplayEnd end = unidentified(serial, std::move(info.error()));
    end.port = device.port;
    end.transport_id = shown;
    end.support_log = actions_.take_support_log(device);
    note(label, "failed: " + end.reason);
    std::lock_guard lock(mutex_);
    end_locked(index, std::move(end));
    return;
  }
  const std::string model = info->model;
  auto installer = actions_.check_support(device, std::move(*info));
  if (!installer) {
    DisplayEnd end = turned_away(serial, model, std::move(installer.error()));
    end.port = device.port;
    end.transport_id = shown;
    note(label, std::string(end.outcome().word()) + ": " + end.reason);
    std::lock_guard lock(mutex_);
    end_locked(index, std::move(end));
    return;
  }

  const term::FleetScreen::RowId row = screen_.add_row(label, model, shown_link(device));
  bool stopped_before = false;
  {
    std::lock_guard lock(mutex_);
    clocks_[index].row = row;
    outcomes_[index].model = model;
    stopped_before = stop_requested();
    if (!stopped_before) {
      outcomes_[index].kind = DisplayEnd::Kind::Stopped;
      outcomes_[index].why = DisplayEnd::Why::None;
      outcomes_[index].reason.clear();
      running_.emplace(key, label);
    }
  }
  if (stopped_before) {
    screen_.finish_row(row, term::DeviceRow::State::Stopped);
    leave_unstarted(index, device);
    return;
  }

  term::RowProgress progress(screen_, row);
  DisplayEnd end;
  {
    term::ScopedProgress scoped(progress);
    end = actions_.install(device, **installer, [this] { return stop_requested(); });
  }
  end.serial = serial;
  end.port = device.port;
  end.transport_id = shown;
  end.model = model;
  end.reason = term::one_line(end.reason);
  end.changes = term::one_line(end.changes);

  // Installed, updated, or already current (worked on and found so): done.
  term::DeviceRow::State row_end = term::DeviceRow::State::Done;
  if (end.kind == DisplayEnd::Kind::Failed || end.kind == DisplayEnd::Kind::Refused) {
    row_end = term::DeviceRow::State::Failed;
  }
  if (end.kind == DisplayEnd::Kind::Stopped) row_end = term::DeviceRow::State::Stopped;
  const std::string task = end.task;
  {
    std::lock_guard lock(mutex_);
    running_.erase(key);
    end_locked(index, std::move(end));
  }
  screen_.finish_row(row, row_end, task);
}

void Fleet::request_stop() {
  stop_ = true;
}

void Fleet::wait() {
  pool_.wait_idle();
}

void Fleet::add_locked(DisplayEnd end, bool ended) {
  const auto now = std::chrono::steady_clock::now();
  outcomes_.push_back(std::move(end));
  clocks_.push_back({now, ended ? std::optional(now) : std::nullopt, std::nullopt});
}

void Fleet::end_locked(std::size_t index, DisplayEnd end) {
  outcomes_[index] = std::move(end);
  clocks_[index].ended = std::chrono::steady_clock::now();
}

std::vector<LiveDisplay> Fleet::live() const {
  std::vector<LiveDisplay> displays;
  std::vector<std::optional<term::FleetScreen::RowId>> rows;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    displays.reserve(outcomes_.size());
    for (std::size_t i = 0; i < outcomes_.size(); ++i) {
      const Clock& clock = clocks_[i];
      displays.push_back({.end = outcomes_[i],
                          .running = !clock.ended,
                          .elapsed = clock.ended.value_or(now) - clock.taken});
      rows.push_back(clock.row);
    }
  }
  // Read once the fleet's lock is let go: the screen has a lock of its own.
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (rows[i]) displays[i].row = screen_.row(*rows[i]);
  }
  return displays;
}

std::vector<DisplayEnd> Fleet::outcomes() const {
  std::lock_guard lock(mutex_);
  return outcomes_;
}

}  // namespace velmora::fleet

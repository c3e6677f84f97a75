#include "fleet/fleet.h"

#include <algorithm>
#include <limits>

#include "platform/deadline.h"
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

DisplayEnd left_alone(const std::string& serial, std::string reason) {
  return {.serial = serial, .kind = DisplayEnd::Kind::LeftAlone, .reason = term::one_line(reason)};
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

void Fleet::note(const std::string& serial, std::string text) {
  screen_.print(term::plain_task_line(serial, term::one_line(text)) + "\n");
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
  {
    std::lock_guard lock(mutex_);
    for (const std::string& serial : running_) {
      const bool listed = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry.serial == serial && entry.state == kReadyState;
      });
      if (!listed && unplugged_.insert(serial).second) {
        note(serial, "disconnected during its installation");
      }
    }
  }
  std::set<std::string> ready;
  for (const adb::DeviceEntry& entry : entries) {
    if (entry.state == kReadyState) ready.insert(entry.serial);
  }
  for (const adb::DeviceEntry& entry : entries) {
    if (stop_requested()) return;
    {
      std::lock_guard lock(mutex_);
      if (taken_.count(entry.serial) > 0) {
        // Plugged in again: said once per return, so the technician knows it was not missed.
        if (entry.state == kReadyState && ready_.count(entry.serial) == 0 &&
            running_.count(entry.serial) == 0) {
          note(entry.serial, "already handled in this run, left alone");
        }
        continue;
      }
      if (entry.state != kReadyState) {
        if (settings_.watch) {
          // A display just plugged in passes through these on its own; no need to say so.
          if (is_transitional(entry.state)) continue;
          std::string& last = noted_[entry.serial];
          if (last != entry.state) {
            last = entry.state;
            note(entry.serial, entry.state + ", waiting until it is ready");
          }
          continue;
        }
        taken_.insert(entry.serial);
        outcomes_.push_back(left_alone(entry.serial, "state " + entry.state));
        note(entry.serial, "left alone: state " + entry.state);
        continue;
      }
      taken_.insert(entry.serial);
    }
    take(entry.serial);
  }
  std::lock_guard lock(mutex_);
  ready_ = std::move(ready);
}

void Fleet::take(const std::string& serial) {
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    index = outcomes_.size();
    // Filled in as the device's job goes; a job never started reads as left alone.
    outcomes_.push_back(left_alone(serial, "stopped before its installation started"));
  }
  pool_.submit([this, index, serial] {
    run_one(index, adb::DeviceHandle{serial, settings_.server});
  });
}

void Fleet::run_one(std::size_t index, const adb::DeviceHandle& device) {
  if (stop_requested()) return;
  const std::string& serial = device.serial;
  // Identified on the pool, so that several devices are read at once.
  auto info = actions_.identify(device);
  if (!info) {
    DisplayEnd end = unidentified(serial, std::move(info.error()));
    end.support_log = actions_.take_support_log(serial);
    note(serial, "failed: " + end.reason);
    std::lock_guard lock(mutex_);
    outcomes_[index] = std::move(end);
    return;
  }
  const std::string model = info->model;
  auto installer = actions_.check_support(device, std::move(*info));
  if (!installer) {
    DisplayEnd end = turned_away(serial, model, std::move(installer.error()));
    note(serial, "left alone: " + end.reason);
    std::lock_guard lock(mutex_);
    outcomes_[index] = std::move(end);
    return;
  }

  const term::FleetScreen::RowId row = screen_.add_row(serial, model);
  {
    std::lock_guard lock(mutex_);
    outcomes_[index].model = model;
    if (stop_requested()) {
      screen_.finish_row(row, term::DeviceRow::State::Stopped);
      return;
    }
    outcomes_[index].kind = DisplayEnd::Kind::Stopped;
    outcomes_[index].reason.clear();
    running_.insert(serial);
  }

  term::RowProgress progress(screen_, row);
  DisplayEnd end;
  {
    term::ScopedProgress scoped(progress);
    end = actions_.install(device, **installer, [this] { return stop_requested(); });
  }
  end.serial = serial;
  end.model = model;
  end.reason = term::one_line(end.reason);
  end.changes = term::one_line(end.changes);

  term::DeviceRow::State row_end = term::DeviceRow::State::Failed;
  if (end.kind == DisplayEnd::Kind::Installed) row_end = term::DeviceRow::State::Done;
  if (end.kind == DisplayEnd::Kind::Stopped) row_end = term::DeviceRow::State::Stopped;
  const std::string task = end.task;
  {
    std::lock_guard lock(mutex_);
    running_.erase(serial);
    outcomes_[index] = std::move(end);
  }
  screen_.finish_row(row, row_end, task);
}

void Fleet::request_stop() {
  stop_ = true;
}

void Fleet::wait() {
  pool_.wait_idle();
}

std::vector<DisplayEnd> Fleet::outcomes() const {
  std::lock_guard lock(mutex_);
  return outcomes_;
}

}  // namespace velmora::fleet

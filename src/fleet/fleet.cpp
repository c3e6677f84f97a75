#include "fleet/fleet.h"

#include <algorithm>
#include <limits>

#include "error/exit_status.h"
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

DisplayOutcome left_alone(const std::string& serial, std::string model, std::string reason) {
  return {serial, std::move(model), DisplayOutcome::Result::LeftAlone, {}, term::one_line(reason)};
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
        outcomes_.push_back(left_alone(entry.serial, {}, "state " + entry.state));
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
    outcomes_.push_back(DisplayOutcome{serial,
                                       {},
                                       DisplayOutcome::Result::LeftAlone,
                                       {},
                                       "stopped before its installation started"});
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
    const std::string reason = term::one_line(info.error().message());
    note(serial, "failed: " + reason);
    std::lock_guard lock(mutex_);
    outcomes_[index].result = DisplayOutcome::Result::Failed;
    outcomes_[index].reason = reason;
    return;
  }
  const std::string model = info->model;
  auto installer = actions_.check_support(device, std::move(*info));
  if (!installer) {
    const std::string reason = term::one_line(installer.error().message());
    note(serial, "left alone: " + reason);
    std::lock_guard lock(mutex_);
    outcomes_[index] = left_alone(serial, model, reason);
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
    outcomes_[index].result = DisplayOutcome::Result::Stopped;
    outcomes_[index].reason.clear();
    running_.insert(serial);
  }

  term::RowProgress progress(screen_, row);
  DeviceResult result;
  {
    term::ScopedProgress scoped(progress);
    result = actions_.install(device, **installer, [this] { return stop_requested(); });
  }

  term::DeviceRow::State row_end = term::DeviceRow::State::Done;
  {
    std::lock_guard lock(mutex_);
    running_.erase(serial);
    DisplayOutcome& outcome = outcomes_[index];
    outcome.task = result.task;
    switch (result.end) {
      case DeviceResult::End::Done:
        outcome.result = DisplayOutcome::Result::Done;
        outcome.changes = term::one_line(result.changes);
        break;
      case DeviceResult::End::Failed:
        outcome.result = DisplayOutcome::Result::Failed;
        outcome.reason = term::one_line(result.reason);
        row_end = term::DeviceRow::State::Failed;
        break;
      case DeviceResult::End::Stopped:
        outcome.result = DisplayOutcome::Result::Stopped;
        row_end = term::DeviceRow::State::Stopped;
        break;
    }
  }
  screen_.finish_row(row, row_end, result.task);
}

void Fleet::request_stop() {
  stop_ = true;
}

void Fleet::wait() {
  pool_.wait_idle();
}

std::vector<DisplayOutcome> Fleet::outcomes() const {
  std::lock_guard lock(mutex_);
  return outcomes_;
}

std::size_t Fleet::attempted() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& outcome : outcomes_) {
    if (outcome.result != DisplayOutcome::Result::LeftAlone) ++count;
  }
  return count;
}

int Fleet::exit_status() const {
  std::lock_guard lock(mutex_);
  for (const auto& outcome : outcomes_) {
    if (outcome.result == DisplayOutcome::Result::Failed ||
        outcome.result == DisplayOutcome::Result::Stopped) {
      return kFailureStatus;
    }
  }
  return kSuccessStatus;
}

}  // namespace velmora::fleet

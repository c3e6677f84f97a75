// A device's progress on its row of the several-device screen, and the sink the task runner
// draws on for the current thread (each device's installation runs on one thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "term/fleet_screen.h"
#include "term/progress.h"

namespace velmora::term {

// Lines set the row's task text (a finished line's own text stays until the next task and, off a
// terminal, becomes the device's plain line); bars show their percent on the row. The screen
// must outlive the sink and everything it hands out.
class RowProgress final : public ProgressSink {
 public:
  RowProgress(FleetScreen& screen, FleetScreen::RowId row) : screen_(screen), row_(row) {}

  std::unique_ptr<SpinnerLine> spinner_line(std::string prefix) override;
  std::unique_ptr<ByteBar> byte_bar(std::uint64_t length) override;

 private:
  FleetScreen& screen_;
  FleetScreen::RowId row_;
};

// The sink for lines and bars made on this thread: the one a ScopedProgress set, else the
// console's.
ProgressSink& current_progress();

// Makes `sink` this thread's current sink while it lives (the previous one comes back after).
class ScopedProgress {
 public:
  explicit ScopedProgress(ProgressSink& sink);
  ~ScopedProgress();
  ScopedProgress(const ScopedProgress&) = delete;
  ScopedProgress& operator=(const ScopedProgress&) = delete;

 private:
  ProgressSink* previous_;
};

}  // namespace velmora::term

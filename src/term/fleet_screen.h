// The several-device screen: one row per device, redrawn in place by one thread for the whole
// screen, or, off a terminal, one plain line per finished task prefixed with the serial.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "term/device_rows.h"

namespace velmora::term {

// Where the screen writes, and how wide it may draw.
struct ScreenOutput {
  std::function<void(std::string_view)> write;
  std::function<std::size_t()> columns;
  bool colors = false;
  // Hides (false) or shows (true) the cursor; empty: left alone.
  std::function<void(bool)> cursor_visible = {};
};

// Standard error, with its terminal's width (80 when unknown), colour decision and cursor.
ScreenOutput console_screen_output();

// All members are safe to call from several threads.
class FleetScreen {
 public:
  enum class Mode {
    Animated,  // rows drawn in place, at most 10 times a second
    Plain,     // one line per finished task or finished device; no escape sequences
  };
  using RowId = std::size_t;

  // Draws nothing until there is something to show. Animated starts the drawing thread, which
  // sleeps while no row is running and nothing changed, and hides the cursor from its first
  // drawing until stop().
  explicit FleetScreen(Mode mode, ScreenOutput output = console_screen_output());
  // Calls stop().
  ~FleetScreen();
  FleetScreen(const FleetScreen&) = delete;
  FleetScreen& operator=(const FleetScreen&) = delete;

  Mode mode() const { return mode_; }

  // Adds a waiting row below the others and returns its id; `link` names the link the device's
  // transfers take turns on (shown when the rows name more than one).
  RowId add_row(std::string serial, std::string model, std::string link = {});
  // The device works on `task` (its current line's text); a transfer shown on the row ends.
  void set_task(RowId row, std::string_view task);
  // A task line of the device ended with `text`. Plain: prints "SERIAL: TEXT".
  void task_ended(RowId row, std::string_view text);
  // A transfer of the device moved: bytes done and the total (nullopt: not known).
  void set_transfer(RowId row, std::uint64_t done, std::optional<std::uint64_t> total);
  // The device's transfer ended; the row shows its task text alone again.
  void clear_transfer(RowId row);
  // The device's run ended: Done, Failed in `task`, or Stopped. Animated: the row is drawn once
  // more above the rows still running and stays there; Plain: "SERIAL: done", "SERIAL: failed:
  // TASK" or "SERIAL: stopped". Later calls for the row are ignored.
  void finish_row(RowId row, DeviceRow::State end, std::string_view task = {});
  // A copy of the row `row` as it is now.
  DeviceRow row(RowId row) const;
  // Writes `text` (whole lines, each ending in a line break) above the rows.
  void print(std::string_view text);
  // Draws what is pending, ends the drawing thread and shows the cursor again; the rows stay as
  // last drawn, with the cursor below them. Later changes are not drawn. Idempotent.
  void stop();

 private:
  struct Row {
    DeviceRow row;
    bool committed = false;  // drawn above the live rows for good
  };

  void changed();
  void draw_loop();
  std::string render_locked();
  bool any_running_locked() const;

  const Mode mode_;
  const ScreenOutput output_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Row> rows_;
  std::string above_;  // text waiting to be written above the rows
  std::size_t drawn_lines_ = 0;
  std::size_t tick_ = 0;
  bool dirty_ = false;
  bool stopping_ = false;
  bool stopped_ = false;
  bool cursor_hidden_ = false;  // touched by the drawing thread only, then by stop()
  std::thread drawer_;
};

}  // namespace velmora::term

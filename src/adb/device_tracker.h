// The ADB server's live device list ("host:track-devices"): one connection stays open and the
// server sends the whole list again whenever a device appears, goes or changes state.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "adb/adb_error.h"
#include "adb/device_handle.h"
#include "adb/device_list.h"

namespace velmora::adb {

class DeviceTracker {
 public:
  // Which list the server sends: the short one ("host:track-devices") or the long one
  // ("host:track-devices-l", with USB ports and transport ids).
  enum class Form { Short, Long };

  // Connects to the server and asks it to track devices (both within the address's server
  // limit; the lists after that are waited for without one). Fails with the connection's system
  // error, TimedOut or the server's FAIL text. Starts no server.
  static AdbResult<DeviceTracker> open(const ServerAddress& address, Form form = Form::Short);

  DeviceTracker(DeviceTracker&&) noexcept;
  DeviceTracker& operator=(DeviceTracker&&) noexcept;
  ~DeviceTracker();

  // Blocks until the server sends its next list and returns it parsed (the first list comes at
  // once: the devices present now). Returns nullopt once stop() has been called, before or
  // during the wait. Fails with Protocol when the server closes the connection or sends a
  // malformed list, or with the system error; the tracker is finished after any failure.
  AdbResult<std::optional<std::vector<DeviceEntry>>> next();

  // Ends a wait in next() from any thread, and makes every later next() return nullopt. The
  // tracker must outlive the call.
  void stop();

 private:
  struct Impl;
  explicit DeviceTracker(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::adb

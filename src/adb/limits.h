// How long the ADB client waits on a silent peer. Each limit bounds silence, never slowness: a
// reply or a transfer that keeps moving may take as long as it needs.
#pragma once

#include <chrono>
#include <string>

namespace velmora::adb {

struct Limits {
  // "adb start-server": about a second normally; the first start on a slow machine (a virus
  // scan of the freshly written program) can take much longer.
  std::chrono::milliseconds start_server{30'000};
  // Connecting to the server and each of its replies to host requests, which it gives at once.
  std::chrono::milliseconds server{10'000};
  // A device stream on which nothing moves either way: "pm install" of a large package is
  // silent for minutes on a slow display.
  std::chrono::milliseconds device{600'000};
  // "host:connect:HOST:PORT": the server answers only once it has reached the display over the
  // network (or given up), and its own attempt has no limit of its own on an address that never
  // answers (the system's TCP time-out, minutes).
  std::chrono::milliseconds network_connect{20'000};
};

// The default limits, each replaced by its test hook when that holds a whole number of
// milliseconds above 0: VELMORA_TEST_ADB_START_LIMIT_MS, VELMORA_TEST_ADB_SERVER_LIMIT_MS,
// VELMORA_TEST_ADB_DEVICE_LIMIT_MS, VELMORA_TEST_ADB_CONNECT_LIMIT_MS.
Limits limits_from_environment();

// The duration in words for messages: "10 minutes", "1 second", "250 ms".
std::string describe_duration(std::chrono::milliseconds duration);

}  // namespace velmora::adb

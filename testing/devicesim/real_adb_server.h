// A real ADB server (Debian's adb) on a free port, private to one test, and simulated displays
// attached to it through front end 2. For tests that must check the client or the simulator
// against software written elsewhere.
//
//   devicesim::Simulator sim(scenario);
//   devicesim::RealAdbDisplay display(sim);            // server + transport + "adb connect"
//   ASSERT_TRUE(display.ok()) << display.error();
//   display.server().port();                           // for ANDROID_ADB_SERVER_PORT / adb -P
//   display.serial();                                  // "127.0.0.1:NNNN", as the server lists it
//   display.server().adb({"-s", display.serial(), "shell", "getprop"});
//
// The server runs with HOME and TMPDIR inside its own temporary folder (its key is made there),
// so tests can run in parallel. Teardown sends "adb kill-server", waits for the process (killing
// it after 10 seconds) and removes the folder: nothing is left running.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "devicesim/device_transport.h"
#include "devicesim/simulator.h"

namespace devicesim {

inline constexpr const char* kDebianAdb = "/usr/bin/adb";

// What one run of the adb command printed (standard output and error together) and its status.
struct AdbCommandResult {
  int exit_code = -1;  // 128 + N when signal N ended it; -1 when it could not run
  std::string output;
};

class RealAdbServer {
 public:
  // Starts "adb -P PORT nodaemon server" on a free port and waits (up to 20 s) until it answers
  // host requests. On failure ok() is false and error() says why.
  explicit RealAdbServer(std::string adb = kDebianAdb);
  // Stops the server, reaps it and removes the temporary folder.
  ~RealAdbServer();
  RealAdbServer(const RealAdbServer&) = delete;
  RealAdbServer& operator=(const RealAdbServer&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The server's port on 127.0.0.1.
  std::uint16_t port() const { return port_; }
  // The test's folder: HOME is folder()/home, TMPDIR folder()/tmp; the server's log is
  // folder()/server.log.
  const std::filesystem::path& folder() const { return folder_; }
  // The environment variables a program pointed at this server needs (ANDROID_ADB_SERVER_PORT,
  // HOME, TMPDIR), as NAME=VALUE.
  std::vector<std::string> environment() const;

  // Runs "adb -P PORT ARGS..." with this server's HOME and TMPDIR and `input` on its standard
  // input; a run longer than `timeout` is killed (exit code 128 + 9).
  AdbCommandResult adb(const std::vector<std::string>& args, const std::string& input = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

  // "adb connect 127.0.0.1:PORT", then waits until the server lists the device in state
  // "device". Returns the serial it is listed under ("127.0.0.1:PORT"), or why it failed (the
  // adb command itself exits 0 even when the connection is refused).
  tl::expected<std::string, std::string> attach(
      std::uint16_t device_port,
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits until "adb devices" lists `serial` in `state` ("device", "offline", ...); false after
  // the time-out. A missing serial counts as state "absent".
  bool wait_for_state(const std::string& serial, const std::string& state,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  bool start_once(std::string& why);
  void stop();

  std::string adb_;
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  int pid_ = -1;
  std::string error_;
};

// One simulated device attached to its own real ADB server through front end 2.
class RealAdbDisplay {
 public:
  // Starts a server, serves the simulator's device (options.serial, else the first) on a free
  // device port and attaches it. On failure ok() is false and error() says why.
  explicit RealAdbDisplay(Simulator& simulator, DeviceTransportOptions options = {},
                          std::string adb = kDebianAdb);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  RealAdbServer& server() { return server_; }
  const RealAdbServer& server() const { return server_; }
  DeviceTransportServer& transport() { return transport_; }
  // The serial the real server lists the device under ("127.0.0.1:NNNN").
  const std::string& serial() const { return serial_; }

 private:
  RealAdbServer server_;  // declared first: stopped after the transport is gone
  DeviceTransportServer transport_;
  std::string serial_;
  std::string error_;
};

}  // namespace devicesim

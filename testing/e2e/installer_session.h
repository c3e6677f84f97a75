// End-to-end test fixture: the real installer binary in a real terminal (tmux), talking to a
// simulated display through the ADB host protocol and to the test package server over HTTPS,
// with a private temporary folder. Everything is stopped when the session ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devicesim/host_server.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"
#include "package_server.h"
#include "tmux_harness.h"

namespace e2e {

struct SessionOptions {
  // A scenario file name under testing/devicesim/scenarios ("fresh.json"), or the JSON itself
  // when it starts with '{'.
  std::string scenario = "fresh.json";
  std::vector<std::string> args = {};           // installer arguments after the program
  std::map<std::string, std::string> env = {};  // extra environment for the installer
  unsigned columns = 160;
  unsigned rows = 60;
  bool start_installer = true;  // false: tests start it with start() after adjusting the servers
  // true: Debian's real ADB server on a private port, every simulated device attached to it
  // through the device transport; false: the simulator's own host-protocol front end.
  bool real_adb_server = false;
  // The package server's rate for all its bodies together (0: no limit).
  std::uint64_t package_bytes_per_second = 0;
};

class InstallerSession {
 public:
  // Starts the simulator, the package server (serving a private copy of
  // testing/package-tree) and, unless told not to, the installer.
  explicit InstallerSession(SessionOptions options = {});
  ~InstallerSession();

  // Starts the installer in a new terminal (once).
  void start();

  devicesim::Simulator& simulator() { return *simulator_; }
  // The first listed device's model.
  devicesim::DeviceModel& device() { return simulator_->device(0); }
  pkgserver::PackageServer& packages() { return *packages_; }
  // Stops the package server for good (packages() may not be used after): the installer's address
  // for it then refuses every connection, as at a site without internet.
  void stop_package_server() { packages_.reset(); }
  tmuxharness::Terminal& terminal() { return *terminal_; }
  // The folder served by the package server (a copy the test may change).
  const std::filesystem::path& package_root() const { return package_root_; }
  // TMPDIR of the installer.
  const std::filesystem::path& temp_dir() const { return temp_dir_; }
  // The environment the installer runs with (for tests that run it without a terminal).
  const std::map<std::string, std::string>& environment() const { return env_; }
  const std::vector<std::string>& command() const { return command_; }

 private:
  SessionOptions options_;
  std::filesystem::path root_, package_root_, temp_dir_;
  std::unique_ptr<devicesim::Simulator> simulator_;
  std::unique_ptr<devicesim::HostServer> host_;
  std::unique_ptr<devicesim::RealAdbServer> adb_server_;
  std::vector<std::unique_ptr<devicesim::DeviceTransportServer>> transports_;
  std::unique_ptr<pkgserver::PackageServer> packages_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> command_;
  std::unique_ptr<tmuxharness::Terminal> terminal_;
};

// The path of the installer binary under test.
std::string installer_path();

}  // namespace e2e

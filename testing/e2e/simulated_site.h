// One Debian ADB server, the test package server and simulated displays, each behind a simulator
// of its own, in a scratch folder: what the several-display and network tests set up.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devicesim/device_transport.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"
#include "package_server.h"
#include "tmux_harness.h"

namespace e2e {

class SimulatedSite {
 public:
  // A scratch folder `prefix`-PID-N holding tmp/ and a copy of the package tree; starts the ADB
  // server and the package server. Throws when the ADB server does not start.
  explicit SimulatedSite(const std::string& prefix);
  // Ends the terminal, the package server and the displays, then the ADB server; removes the
  // folder.
  ~SimulatedSite();
  SimulatedSite(const SimulatedSite&) = delete;
  SimulatedSite& operator=(const SimulatedSite&) = delete;

  // Serves `sim` on a port of its own, not yet known to the ADB server; returns its address
  // ("127.0.0.1:PORT"). Throws when it cannot listen.
  std::string listen(std::unique_ptr<devicesim::Simulator> sim);
  // Has the ADB server connect the display listening at `address`, as one plugged in; returns
  // the serial it is listed under. Throws when the server refuses.
  std::string attach(const std::string& address);
  // The display listening at `address` or listed under `serial`. Throws when there is none.
  devicesim::DeviceModel& model(const std::string& address_or_serial);

  // The installer's environment: this server, the folder's tmp/, this package server, no beta.
  std::map<std::string, std::string> environment() const;
  // Runs `command` in a new terminal of 150x50 with `env`, ending the one before.
  tmuxharness::Terminal& start(std::vector<std::string> command,
                               std::map<std::string, std::string> env);

  devicesim::RealAdbServer& server() { return server_; }
  const devicesim::RealAdbServer& server() const { return server_; }
  pkgserver::PackageServer& packages() { return *packages_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path record_path() const { return root_ / "record.jsonl"; }

 private:
  struct Display {
    std::unique_ptr<devicesim::Simulator> sim;
    std::unique_ptr<devicesim::DeviceTransportServer> transport;
    std::string address;
    std::string serial;  // empty until attached
  };
  Display& display_at(const std::string& address);

  std::filesystem::path root_;
  devicesim::RealAdbServer server_;  // before the displays: stopped after they are gone
  std::unique_ptr<pkgserver::PackageServer> packages_;
  std::vector<std::unique_ptr<Display>> displays_;
  std::unique_ptr<tmuxharness::Terminal> terminal_;
};

}  // namespace e2e

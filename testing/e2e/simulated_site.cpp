#include "simulated_site.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace e2e {

namespace fs = std::filesystem;

SimulatedSite::SimulatedSite(const std::string& prefix) {
  static std::atomic<int> counter{0};
  root_ = fs::temp_directory_path() /
          (prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(root_);
  fs::create_directories(root_ / "tmp");
  fs::copy(VELMORA_PACKAGE_TREE, root_ / "packages", fs::copy_options::recursive);
  if (!server_.ok()) throw std::runtime_error("adb server: " + server_.error());
  packages_ = std::make_unique<pkgserver::PackageServer>(
      pkgserver::ServerOptions{root_ / "packages", root_ / "certs", 0});
}

SimulatedSite::~SimulatedSite() {
  terminal_.reset();
  packages_.reset();
  displays_.clear();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string SimulatedSite::listen(std::unique_ptr<devicesim::Simulator> sim) {
  auto display = std::make_unique<Display>();
  display->sim = std::move(sim);
  display->transport = std::make_unique<devicesim::DeviceTransportServer>(*display->sim);
  if (display->transport->port() == 0) throw std::runtime_error(display->transport->error());
  display->address = "127.0.0.1:" + std::to_string(display->transport->port());
  displays_.push_back(std::move(display));
  return displays_.back()->address;
}

std::string SimulatedSite::attach(const std::string& address) {
  Display& display = display_at(address);
  auto serial = server_.attach(display.transport->port());
  if (!serial) throw std::runtime_error("adb connect: " + serial.error());
  display.serial = *serial;
  return *serial;
}

devicesim::DeviceModel& SimulatedSite::model(const std::string& address_or_serial) {
  for (auto& display : displays_) {
    if (display->address == address_or_serial || display->serial == address_or_serial) {
      return display->sim->device(0);
    }
  }
  throw std::runtime_error("no display " + address_or_serial);
}

SimulatedSite::Display& SimulatedSite::display_at(const std::string& address) {
  for (auto& display : displays_) {
    if (display->address == address) return *display;
  }
  throw std::runtime_error("no display at " + address);
}

std::map<std::string, std::string> SimulatedSite::environment() const {
  return {{"ANDROID_ADB_SERVER_PORT", std::to_string(server_.port())},
          {"TMPDIR", (root_ / "tmp").string()},
          {"VELMORA_PACKAGE_SERVER", packages_->base_url()},
          {"VELMORA_EXTRA_CA_FILE", packages_->ca_file().string()},
          {"BS_BETA", "false"}};
}

tmuxharness::Terminal& SimulatedSite::start(std::vector<std::string> command,
                                            std::map<std::string, std::string> env) {
  terminal_.reset();
  terminal_ = std::make_unique<tmuxharness::Terminal>(tmuxharness::Options{
      .command = std::move(command), .columns = 150, .rows = 50, .env = std::move(env)});
  return *terminal_;
}

}  // namespace e2e

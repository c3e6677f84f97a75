#include "installer_session.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path fresh_folder() {
  static std::atomic<int> counter{0};
  const fs::path folder = fs::temp_directory_path() / ("velmora-e2e-" + std::to_string(getpid()) +
                                                       "-" + std::to_string(counter++));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

}  // namespace

std::string installer_path() {
  return VELMORA_INSTALLER_PATH;
}

InstallerSession::InstallerSession(SessionOptions options) : options_(std::move(options)) {
  root_ = fresh_folder();
  package_root_ = root_ / "packages";
  temp_dir_ = root_ / "tmp";
  fs::create_directories(temp_dir_);
  fs::copy(VELMORA_PACKAGE_TREE, package_root_, fs::copy_options::recursive);

  const std::string scenario = options_.scenario.starts_with("{")
                                   ? options_.scenario
                                   : read_text(fs::path(VELMORA_SCENARIOS) / options_.scenario);
  auto simulator = devicesim::Simulator::from_json(scenario);
  if (!simulator) throw std::runtime_error("scenario: " + simulator.error());
  simulator_ = std::move(*simulator);
  std::uint16_t adb_port = 0;
  if (options_.real_adb_server) {
    adb_server_ = std::make_unique<devicesim::RealAdbServer>();
    if (!adb_server_->ok()) throw std::runtime_error("adb server: " + adb_server_->error());
    for (const auto& device : simulator_->devices()) {
      auto& transport = transports_.emplace_back(std::make_unique<devicesim::DeviceTransportServer>(
          *simulator_, 0, devicesim::DeviceTransportOptions{.serial = device->serial()}));
      if (transport->port() == 0) throw std::runtime_error("transport: " + transport->error());
      if (auto attached = adb_server_->attach(transport->port()); !attached) {
        throw std::runtime_error("adb connect: " + attached.error());
      }
    }
    adb_port = adb_server_->port();
  } else {
    host_ = std::make_unique<devicesim::HostServer>(*simulator_);
    if (host_->port() == 0) throw std::runtime_error("simulator: " + host_->error());
    adb_port = host_->port();
  }
  packages_ = std::make_unique<pkgserver::PackageServer>(pkgserver::ServerOptions{
      package_root_, root_ / "certs", 0, options_.package_bytes_per_second});

  env_ = {
      {"ANDROID_ADB_SERVER_PORT", std::to_string(adb_port)},
      {"TMPDIR", temp_dir_.string()},
      {"VELMORA_PACKAGE_SERVER", packages_->base_url()},
      {"VELMORA_EXTRA_CA_FILE", packages_->ca_file().string()},
      {"TERM", "xterm-256color"},
      {"TZ", "Europe/Zurich"},
      {"LC_ALL", "de_CH.UTF-8"},
      {"BS_BETA", "false"},
      // The install record goes into the session's folder, never the user's own.
      {"XDG_STATE_HOME", (root_ / "state").string()},
  };
  for (const auto& [name, value] : options_.env) env_[name] = value;
  command_ = {installer_path()};
  command_.insert(command_.end(), options_.args.begin(), options_.args.end());
  if (options_.start_installer) start();
}

void InstallerSession::start() {
  if (terminal_) return;
  terminal_ = std::make_unique<tmuxharness::Terminal>(tmuxharness::Options{
      .command = command_, .columns = options_.columns, .rows = options_.rows, .env = env_});
}

InstallerSession::~InstallerSession() {
  terminal_.reset();
  packages_.reset();
  host_.reset();
  transports_.clear();
  adb_server_.reset();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

}  // namespace e2e

// The Linux installer on a host without Debian's adb package: the installer runs in a private
// mount namespace where Debian's android library folder (or the host's libusb) is covered by an
// empty one, so only the copies it carries can be loaded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "devicesim/device_transport.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"
#include "installer_session.h"
#include "tmux_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kAndroidLibraries = "/usr/lib/x86_64-linux-gnu/android";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A loopback port that nothing listens on (bound, then released).
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The process ids whose program lies inside `folder`.
std::vector<int> processes_running_from(const fs::path& folder) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe.parent_path() == folder) found.push_back(std::stoi(name));
  }
  return found;
}

// A private folder (TMPDIR, HOME, the empty folder and file to mount over what is hidden) and
// the installer's command in a mount namespace that hides `hidden`. Stops any ADB server
// started from its tool folder and removes the folder when the test leaves.
class HiddenHost {
 public:
  explicit HiddenHost(std::vector<fs::path> hidden) {
    root_ = fs::temp_directory_path() / ("velmora-portable-adb-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* dir : {"tmp", "home", "empty"}) fs::create_directories(root_ / dir);
    std::ofstream(root_ / "empty-file").flush();
    std::string script = "set -e";
    for (const fs::path& path : hidden) {
      const fs::path cover = fs::is_directory(path) ? root_ / "empty" : root_ / "empty-file";
      script += "; mount --bind '" + cover.string() + "' '" + path.string() + "'";
    }
    script += "; exec \"$0\" \"$@\"";
    command_ = {"unshare", "-m", "sh", "-c", script, installer_path()};
  }
  ~HiddenHost() {
    if (server_port_ != 0) {
      tmuxharness::run_plain(
          {devicesim::kDebianAdb, "-P", std::to_string(server_port_), "kill-server"},
          {{"HOME", (root_ / "home").string()}});
    }
    for (int pid : processes_running_from(tool_folder())) {
      for (int wait = 0; wait < 100 && fs::exists("/proc/" + std::to_string(pid)); ++wait) {
        std::this_thread::sleep_for(100ms);
      }
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Why this host cannot hide folders (no mount namespaces), or nullopt.
  static std::optional<std::string> unavailable() {
    const auto run = tmuxharness::run_plain(
        {"unshare", "-m", "sh", "-c", "mount --bind /tmp /mnt && umount /mnt"});
    if (run.exit_status == 0) return std::nullopt;
    return "a private mount namespace is not allowed here (needs root or user namespaces): " +
           run.err;
  }

  std::map<std::string, std::string> environment(std::uint16_t server_port) {
    server_port_ = server_port;
    return {{"ANDROID_ADB_SERVER_PORT", std::to_string(server_port)},
            {"TMPDIR", (root_ / "tmp").string()},
            {"HOME", (root_ / "home").string()},
            {"TERM", "xterm-256color"},
            {"LC_ALL", "C.UTF-8"},
            {"BS_BETA", "false"}};
  }
  const std::vector<std::string>& command() const { return command_; }
  // The folder the carried tools are deployed to (its one content-named subfolder).
  fs::path tool_folder() const {
    const fs::path parent =
        root_ / "tmp" / ("velmora-" + std::to_string(::geteuid())) / "velmora_epd_adb";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) return entry.path();
    return parent;
  }

 private:
  fs::path root_;
  std::vector<std::string> command_;
  std::uint16_t server_port_ = 0;
};

// The carried adb starts its server from the tool folder although Debian's libraries are out of
// reach; the display attached to that server is then found and identified.
TEST(PortableAdb, ConnectsWithDebiansAdbLibrariesHidden) {
  if (auto why = HiddenHost::unavailable()) GTEST_SKIP() << *why;
  auto simulator =
      devicesim::Simulator::from_json(read_text(fs::path(VELMORA_SCENARIOS) / "fresh.json"));
  ASSERT_TRUE(simulator) << simulator.error();
  devicesim::DeviceTransportServer transport(
      **simulator, 0,
      devicesim::DeviceTransportOptions{.serial = (*simulator)->device(0).serial()});
  ASSERT_NE(transport.port(), 0) << transport.error();

  HiddenHost host({kAndroidLibraries});
  const std::uint16_t port = free_port();
  const auto env = host.environment(port);
  tmuxharness::Terminal term({.command = host.command(), .env = env});
  // The server the carried adb started answers: it lists no device yet.
  ASSERT_TRUE(term.wait_for_text("Device not found: no device connected", 60s));
  EXPECT_EQ(term.screen().find("error while loading shared libraries"), std::string::npos)
      << term.screen();
  const auto servers = processes_running_from(host.tool_folder());
  ASSERT_EQ(servers.size(), 1u) << "no ADB server runs from " << host.tool_folder();

  const std::string serial = "127.0.0.1:" + std::to_string(transport.port());
  const auto adb = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {devicesim::kDebianAdb, "-P", std::to_string(port)});
    return tmuxharness::run_plain(args, env);
  };
  adb({"connect", serial});
  ASSERT_TRUE(tmuxharness::wait_until(
      [&] { return adb({"devices"}).out.find(serial + "\tdevice") != std::string::npos; },
      "the display to be listed as a device"))
      << adb({"devices"}).out;

  term.type("y");
  ASSERT_TRUE(term.wait_for_text("Select installation mode", 60s));
  EXPECT_EQ(processes_running_from(host.tool_folder()), servers) << "the server was replaced";
}

// Without the host's libusb the installer says which package to install instead of leaving a
// loader error behind a refused connection.
TEST(PortableAdb, MissingLibusbNamesThePackage) {
  if (auto why = HiddenHost::unavailable()) GTEST_SKIP() << *why;
  std::error_code ec;
  const fs::path libusb = fs::canonical("/lib/x86_64-linux-gnu/libusb-1.0.so.0", ec);
  if (ec) GTEST_SKIP() << "this host has no libusb to hide";
  HiddenHost host({libusb});
  const auto run = tmuxharness::run_plain(host.command(), host.environment(free_port()));
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_NE(run.err.find("Failed to install ADB: the ADB program needs the library "
                         "libusb-1.0.so.0, which this system lacks: install the package "
                         "libusb-1.0-0 (Debian, Ubuntu)"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace e2e

// The Windows test build run under Wine: through pipes, and for a whole installation in a real
// terminal (tmux) against the simulated display and the test package server on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "devicesim/host_server.h"
#include "devicesim/simulator.h"
#include "pkgserver/package_server.h"
#include "tmux_harness.h"

extern char** environ;

namespace winetest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kWine64 = VELMORA_WINE64;
const std::string kInstaller = VELMORA_WINDOWS_INSTALLER;
const fs::path kPrefix = VELMORA_WINE_PREFIX;
const fs::path kBundle = fs::path(VELMORA_WINDOWS_BUILD_DIR) / "adb-test-bundle";

const std::string kTestBuildLine =
    "This is a test build: it carries a stand-in for the ADB tools and cannot reach a real "
    "device.\n";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> split_lines(const std::string& text, std::string_view end = "\n") {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t stop = text.find(end, start);
    if (stop == std::string::npos) stop = text.size();
    lines.push_back(text.substr(start, stop - start));
    start = stop + end.size();
  }
  return lines;
}

// The environment of every Wine run: the shared prefix, quiet Wine, a French-Swiss user in New
// York (the language and zone the installation must copy to the device).
std::map<std::string, std::string> wine_env() {
  return {{"WINEPREFIX", kPrefix.string()},  {"WINEDEBUG", "-all"},
          {"LOCPATH", VELMORA_WINE_LOCALES}, {"LC_ALL", "fr_CH.UTF-8"},
          {"TZ", "America/New_York"},        {"BS_BETA", "false"}};
}

// "Z:\..." for a Linux path: Wine maps the Linux root to drive Z.
std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + fs::absolute(path).string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// The Linux path of a Windows path on one of the prefix's drives.
fs::path linux_path(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::string drive(1, static_cast<char>(std::tolower(static_cast<unsigned char>(path[0]))));
  return kPrefix / "dosdevices" / (drive + ":") / path.substr(3);
}

// The Wine user's temporary folder as Windows programs see it ("C:\users\NAME\Temp").
std::string wine_temp_dir() {
  const auto run = tmuxharness::run_plain({kWine64, "cmd", "/c", "echo %TEMP%"}, wine_env());
  std::string dir = run.out;
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r' || dir.back() == ' ')) {
    dir.pop_back();
  }
  return dir;
}

// A loopback port that nothing listens on (bound, then released).
int closed_port() {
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

// Waits until something accepts connections on the loopback `port`; false after 60 s.
bool wait_until_listening(int port) {
  for (int attempt = 0; attempt < 600; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (accepted) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Sends one ADB host request to the loopback `port` and returns the status word ("" when the
// connection failed or closed first).
std::string host_request(int port, const std::string& service) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string status;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    char length[5];
    std::snprintf(length, sizeof length, "%04zx", service.size());
    const std::string request = length + service;
    if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      char reply[4];
      if (::recv(fd, reply, sizeof reply, MSG_WAITALL) == 4) status.assign(reply, 4);
    }
  }
  ::close(fd);
  return status;
}

// The stand-in adb.exe run as a server from the tool folder ("test-server"), as an earlier
// run's ADB server would be; stopped and reaped when the test leaves, however it leaves.
class StandInServer {
 public:
  StandInServer(const std::vector<std::string>& command,
                const std::map<std::string, std::string>& env) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (!env.contains(text.substr(0, text.find('=')))) entries.push_back(text);
    }
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~StandInServer() {
    if (pid_ <= 0) return;
    if (port_ != 0) {
      while (host_request(port_, "host:kill") == "OKAY") {
      }
    } else {
      ::kill(pid_, SIGKILL);
    }
    wait();
  }
  // Waits until it listens on `port`; false when it never does.
  bool listening_on(int port) {
    if (pid_ <= 0 || !wait_until_listening(port)) return false;
    port_ = port;
    return true;
  }
  // Waits for it to end and returns its exit status.
  int wait() {
    int status = -1;
    if (pid_ > 0 && ::waitpid(std::exchange(pid_, -1), &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Removes a folder when the test leaves, however it leaves.
struct TemporaryFolder {
  fs::path path;
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

class WineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kInstaller)) << kInstaller << " is missing: scripts/build windows";
    ASSERT_TRUE(fs::exists(kPrefix / "dosdevices" / "c:")) << "no Wine prefix at " << kPrefix;
    temp_dir_ = wine_temp_dir();
    ASSERT_EQ(temp_dir_.rfind("C:\\", 0), 0u) << "unexpected %TEMP%: " << temp_dir_;
    tool_root_ = linux_path(temp_dir_ + "\\velmora_epd_adb");
  }

  // The tools' folder: the one subfolder of the tool folder, named after their contents.
  fs::path tool_dir() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tool_root_, ec)) return entry.path();
    return tool_root_ / "missing";
  }
  // The lines the stand-in adb.exe recorded (its command line, a tab, whether it had a
  // console window).
  std::vector<std::string> adb_calls() const {
    return split_lines(read_file(tool_dir() / "test-adb-calls.txt"), "\r\n");
  }
  std::string expected_tool_path() const {
    return temp_dir_ + "\\velmora_epd_adb\\" + tool_dir().filename().string() + "\\adb.exe";
  }

  std::string temp_dir_;
  fs::path tool_root_;
};

// Through pipes: the console code writes raw UTF-8 with WriteFile, the tools land in the Wine
// user's temporary folder, and the stand-in is started with "start-server".
TEST_F(WineRun, PipedRunPrintsTheBannerAndDeploysTheTools) {
  fs::remove_all(tool_root_);
  auto env = wine_env();
  env["ANDROID_ADB_SERVER_PORT"] = std::to_string(closed_port());
  const auto run = tmuxharness::run_plain({kWine64, kInstaller}, env, "");

  const std::string rule = "+" + std::string(100, '-') + "+\n";
  const std::string blank = "|" + std::string(100, ' ') + "|\n";
  const std::string banner =
      "\n" + rule + blank + "|" + std::string(38, ' ') + "Velmora Epaper Installer" +
      std::string(38, ' ') + "|\n" + blank + rule + "\n" +
      "\xE2\x81\x9B  The program will guide you through the installation process of Velmora "
      "E-Paper app on your device.\n"
      "\xE2\x81\x9B  Please follow the instructions and make sure to keep your device connected "
      "until the installation is complete.\n"
      "\n";
  EXPECT_EQ(run.out.substr(0, banner.size()), banner) << run.out;
  EXPECT_EQ(run.err.substr(0, kTestBuildLine.size()), kTestBuildLine) << run.err;
  // No device can be reached and the retry question cannot be asked without a console.
  EXPECT_NE(run.err.find("not a terminal"), std::string::npos) << run.err;
  EXPECT_NE(run.exit_status, 0);

  for (const char* name : {"adb.exe", "AdbWinApi.dll", "AdbWinUsbApi.dll"}) {
    const std::string carried = read_file(kBundle / name);
    ASSERT_FALSE(carried.empty()) << kBundle / name;
    EXPECT_EQ(read_file(tool_dir() / name), carried) << name;
  }
  const auto calls = adb_calls();
  ASSERT_FALSE(calls.empty());
  for (const std::string& call : calls) {
    EXPECT_EQ(call.rfind("\"" + expected_tool_path() + "\" start-server\t", 0), 0u) << call;
  }
}

// A whole local standalone installation typed into a terminal: keys through
// ReadConsoleInputW (arrows, letters, a non-ASCII name, hidden entry), prompts and spinner lines
// redrawn in place, WinHTTP against the test package server, Winsock to the simulated display.
TEST_F(WineRun, LocalStandaloneInstallationInATerminal) {
  auto simulator =
      devicesim::Simulator::from_json(read_file(fs::path(VELMORA_SCENARIOS) / "fresh.json"));
  ASSERT_TRUE(simulator) << simulator.error();
  devicesim::HostServer host(**simulator);
  ASSERT_NE(host.port(), 0) << host.error();
  const TemporaryFolder certs{fs::temp_directory_path() /
                              ("velmora-wine-certs-" + std::to_string(::getpid()))};
  pkgserver::PackageServer packages({VELMORA_PACKAGE_TREE, certs.path, 0});

  fs::remove(tool_dir() / "test-adb-calls.txt");
  auto env = wine_env();
  env["ANDROID_ADB_SERVER_PORT"] = std::to_string(host.port());
  // Wine's certificate check matches a host name against DNS names only, never against an IP
  // address entry, so the server is named "localhost" (its certificate carries both).
  env["VELMORA_PACKAGE_SERVER"] = "https://localhost:" + std::to_string(packages.port());
  env["VELMORA_EXTRA_CA_FILE"] = windows_path(packages.ca_file());
  env["TERM"] = "xterm-256color";

  const auto started = std::time(nullptr);
  tmuxharness::Terminal term(
      {.command = {kWine64, kInstaller}, .columns = 160, .rows = 60, .env = env});
  ASSERT_TRUE(term.wait_for_text("Select installation mode", 60s));
  term.press({"Down"});
  ASSERT_TRUE(term.wait_for_text("> Local standalone installation"));
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("Enter a name for your device [VLM4330A0001]:"));
  term.type("Tafel Süd");
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("hotspot credentials? [Y/n]"));
  term.type("y");
  ASSERT_TRUE(term.wait_for_text("Enter Hotspot SSID [Tafel Süd]:"));
  term.type("Tafel-Sued");
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("Enter Hotspot password:"));
  term.type("kurz");
  term.press({"Enter"});
  // The question is asked anew below the message: keys typed before it opens would be echoed.
  ASSERT_TRUE(term.wait_for_screen(
      [](const std::string& screen) {
        const auto error = screen.find("error: Password must be at least 8 characters\n");
        return error != std::string::npos &&
               screen.find("Enter Hotspot password:", error) != std::string::npos;
      },
      "the password question below the message"));
  term.type("geheim123");
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("Confirm Hotspot password:"));
  term.type("geheim123");
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("customize the boot logo? [Y/n]"));
  term.type("y");
  ASSERT_TRUE(term.wait_for_text("> Default logo"));
  term.press({"Down"});
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("configure the app settings? [Y/n]"));
  term.type("y");
  ASSERT_TRUE(term.wait_for_text("easy remote connection?"));
  term.type("n");
  ASSERT_TRUE(term.wait_for_text("Wi-Fi information on the device?"));
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("(0 to disable) [5]:"));
  term.type("12");
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("Press Enter to exit...", 180s));
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(30s), 0);
  const auto finished = std::time(nullptr);

  const std::vector<std::string> lines = term.lines();
  const std::string screen = term.screen();
  for (const std::string& expected : {
           std::string(kTestBuildLine.substr(0, kTestBuildLine.size() - 1)),
           std::string("\xE2\x81\x9B  The program will guide you through the installation "
                       "process of Velmora E-Paper app on your device."),
           std::string(" Select installation mode: Local standalone installation"),
           std::string(" Enter a name for your device: Tafel Süd"),
           std::string(" Would you like to set up the hotspot credentials? yes"),
           std::string(" Enter Hotspot SSID: Tafel-Sued"),
           std::string(" Enter Hotspot password: [hidden]"),
           std::string(" Select a boot logo: Minimal logo"),
           std::string(
               " Would you like to show a QR code on startup for easy remote connection? no"),
           std::string(" Enter the number of minutes of inactivity before the device automatically "
                       "shuts down (0 to disable): 12"),
           std::string(" Installation completed successfully!"),
       }) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
        << "no line \"" << expected << "\" in\n"
        << screen;
  }
  // Sequences carried out, not printed; menus and spinners leave only their answered lines.
  for (const std::string_view stray : {"\x1b", "[0m", "[2K", "[1A", "[J", "[?25", "> Default logo",
                                       "  Standard Velmora installation"}) {
    EXPECT_EQ(screen.find(stray), std::string::npos) << "\"" << stray << "\" on\n" << screen;
  }
  // No spinner frame (braille patterns, U+2800 to U+28FF: E2 A0..A3 xx) is left standing.
  for (std::size_t at = screen.find('\xE2'); at != std::string::npos;
       at = screen.find('\xE2', at + 1)) {
    const auto next = static_cast<unsigned char>(at + 1 < screen.size() ? screen[at + 1] : 0);
    EXPECT_FALSE(next >= 0xA0 && next <= 0xA3) << "a spinner frame is left on\n" << screen;
  }
  const std::string styled = term.screen_with_escapes();
  const std::size_t success = styled.find("Installation completed successfully!");
  ASSERT_NE(success, std::string::npos);
  const std::size_t line_start = styled.rfind('\n', success) + 1;
  EXPECT_NE(styled.substr(line_start, success - line_start).find("\x1b["), std::string::npos)
      << "the success line is not coloured:\n"
      << styled;

  devicesim::DeviceModel& device = (*simulator)->device(0);
  EXPECT_EQ(device.property("persist.sys.locale"), "fr-CH");
  EXPECT_EQ(device.property("persist.sys.timezone"), "America/New_York");
  EXPECT_EQ(device.setting("global", "auto_time"), "1");
  EXPECT_EQ(device.setting("global", "auto_time_zone"), "0");
  const auto state = device.snapshot();
  ASSERT_TRUE(state.clock_set.has_value());
  EXPECT_GE(*state.clock_set, started);
  EXPECT_LE(*state.clock_set, finished);
  const auto app = device.package("io.velmora.epaper");
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->version_name, "2.2.0");
  const auto webview = device.package("com.google.android.webview");
  ASSERT_TRUE(webview.has_value());
  EXPECT_EQ(webview->version_name, "121.0.6167.178");
  const auto owner = device.device_owner();
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->package, "io.velmora.epaper");
  EXPECT_EQ(device.hotspot(), std::make_pair(std::string("Tafel-Sued"), std::string("geheim123")));

  std::optional<std::string> settings, logo;
  for (const auto& [path, file] : state.files) {
    if (path.ends_with("/settings.json")) settings = file.bytes;
    if (path.ends_with("/boot.jpg")) logo = file.bytes;
  }
  ASSERT_TRUE(settings.has_value());
  EXPECT_NE(settings->find(R"("name":"Tafel Süd")"), std::string::npos) << *settings;
  EXPECT_NE(settings->find(R"("qrOnStart":false)"), std::string::npos) << *settings;
  EXPECT_NE(settings->find(R"("autoShutdown":12)"), std::string::npos) << *settings;
  ASSERT_TRUE(logo.has_value());
  EXPECT_EQ(logo->size(), 59786u);  // the minimal logo

  // The pane gives the installer a console window; the stand-in, started without one, reports
  // none.
  const auto calls = adb_calls();
  ASSERT_FALSE(calls.empty());
  for (const std::string& call : calls) {
    EXPECT_EQ(call, "\"" + expected_tool_path() + "\" start-server\tno-console-window");
  }
}

// A carried adb.exe that differs from the one in the tool folder (a mended fault) while a server
// an earlier run left running holds it: the installer asks that server to stop ("host:kill") and
// replaces the file; a server that will not stop leaves a message that says what to do.
TEST_F(WineRun, ToolHeldByARunningServer) {
  const std::string bundle_tool = read_file(kBundle / "adb.exe");
  for (const bool stubborn : {false, true}) {
    SCOPED_TRACE(stubborn ? "a server that does not stop" : "a server that stops");
    fs::remove_all(tool_root_);
    auto env = wine_env();
    env["ANDROID_ADB_SERVER_PORT"] = std::to_string(closed_port());
    tmuxharness::run_plain({kWine64, kInstaller}, env, "");  // deploys the tools
    const fs::path tool = tool_dir() / "adb.exe";
    ASSERT_TRUE(read_file(tool) == bundle_tool);
    std::ofstream(tool, std::ios::app | std::ios::binary) << "an earlier build";

    const int port = closed_port();
    std::vector<std::string> command = {kWine64, expected_tool_path(), "-P", std::to_string(port),
                                        "test-server"};
    if (stubborn) command.push_back("stubborn");
    StandInServer server(command, wine_env());
    ASSERT_TRUE(server.listening_on(port));

    env["ANDROID_ADB_SERVER_PORT"] = std::to_string(port);
    const auto run = tmuxharness::run_plain({kWine64, kInstaller}, env, "");
    if (!stubborn) {
      ASSERT_EQ(run.err.find("Failed to install ADB"), std::string::npos) << run.err;
      EXPECT_TRUE(read_file(tool) == bundle_tool) << "the tool was not replaced";
      EXPECT_EQ(server.wait(), 0);
      const auto calls = adb_calls();
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back().rfind("\"" + expected_tool_path() + "\" start-server\t", 0), 0u)
          << calls.back();
    } else {
      EXPECT_EQ(run.exit_status, 1) << run.err;
      EXPECT_NE(run.err.find("Failed to install ADB: " + expected_tool_path() + ": "),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("end every adb process (Task Manager on Windows) or restart the "
                             "computer, then run the installer again"),
                std::string::npos)
          << run.err;
      EXPECT_FALSE(read_file(tool) == bundle_tool);
    }
  }
}

// A temporary folder and a custom boot logo path outside ASCII: the tools, the downloads and the
// logo are reached through their UTF-16 names, never the ANSI code page.
TEST_F(WineRun, NonAsciiTempFolderAndLogoPath) {
  auto simulator =
      devicesim::Simulator::from_json(read_file(fs::path(VELMORA_SCENARIOS) / "fresh.json"));
  ASSERT_TRUE(simulator) << simulator.error();
  devicesim::HostServer host(**simulator);
  ASSERT_NE(host.port(), 0) << host.error();
  const TemporaryFolder certs{fs::temp_directory_path() /
                              ("velmora-wine-certs-" + std::to_string(::getpid()))};
  pkgserver::PackageServer packages({VELMORA_PACKAGE_TREE, certs.path, 0});

  const std::string temp = temp_dir_ + "\\Tëmp ñ";
  const TemporaryFolder temp_folder{linux_path(temp)};
  fs::create_directories(temp_folder.path);
  const std::string logo = temp + "\\café.jpg";
  std::string logo_bytes;
  for (int i = 0; i < 50'000; ++i) logo_bytes += static_cast<char>(i * 13 % 256);
  std::ofstream(linux_path(logo), std::ios::binary) << logo_bytes;

  auto env = wine_env();
  env["ANDROID_ADB_SERVER_PORT"] = std::to_string(host.port());
  env["VELMORA_PACKAGE_SERVER"] = "https://localhost:" + std::to_string(packages.port());
  env["VELMORA_EXTRA_CA_FILE"] = windows_path(packages.ca_file());
  env["TERM"] = "xterm-256color";
  // Wine sets TMP and TEMP from the prefix's registry for a program started from Linux, so
  // cmd sets them for the installer.
  const std::string command =
      "set TMP=" + temp + "&& set TEMP=" + temp + "&& " + windows_path(kInstaller);
  tmuxharness::Terminal term(
      {.command = {kWine64, "cmd", "/c", command}, .columns = 160, .rows = 60, .env = env});
  ASSERT_TRUE(term.wait_for_text("Select installation mode", 60s));
  term.press({"Down"});
  ASSERT_TRUE(term.wait_for_text("> Local standalone installation"));
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("Enter a name for your device [VLM4330A0001]:"));
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("hotspot credentials? [Y/n]"));
  term.type("n");
  ASSERT_TRUE(term.wait_for_text("customize the boot logo? [Y/n]"));
  term.type("y");
  ASSERT_TRUE(term.wait_for_text("> Default logo"));
  term.press({"Up"});
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("path to your custom boot logo"));
  term.type(logo);
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("configure the app settings? [Y/n]"));
  term.type("n");
  ASSERT_TRUE(term.wait_for_text("Press Enter to exit...", 180s));
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(30s), 0);
  EXPECT_NE(term.screen().find("Boot logo configured"), std::string::npos) << term.screen();

  std::optional<std::string> device_logo;
  for (const auto& [path, file] : (*simulator)->device(0).snapshot().files) {
    if (path.ends_with("/boot.jpg")) device_logo = file.bytes;
  }
  ASSERT_TRUE(device_logo.has_value()) << term.screen();
  EXPECT_TRUE(*device_logo == logo_bytes) << "the device holds another logo";
  // The tools went to the non-ASCII folder, beside the logo, and were started from there.
  std::error_code ec;
  fs::directory_iterator tools(temp_folder.path / "velmora_epd_adb", ec);
  ASSERT_FALSE(ec) << "no tool folder in " << temp_folder.path;
  const std::string tool =
      temp + "\\velmora_epd_adb\\" + tools->path().filename().string() + "\\adb.exe";
  const auto calls = split_lines(read_file(tools->path() / "test-adb-calls.txt"), "\r\n");
  ASSERT_FALSE(calls.empty());
  for (const std::string& call : calls) {
    EXPECT_EQ(call, "\"" + tool + "\" start-server\tno-console-window");
  }
}

// A package folder saved by the Linux installer, its index's line ends turned into CRLF as a
// Windows editor or checkout may leave them, provisions a display under Wine with no package
// server anywhere; the record names the folder as it was given.
TEST_F(WineRun, InstallsFromAPackageFolderSavedOnLinux) {
  const TemporaryFolder work{fs::temp_directory_path() /
                             ("velmora-wine-folder-" + std::to_string(::getpid()))};
  fs::create_directories(work.path);
  const fs::path folder = work.path / "site packages";
  {
    pkgserver::PackageServer packages({VELMORA_PACKAGE_TREE, work.path / "certs", 0});
    const auto saved =
        tmuxharness::run_plain({VELMORA_LINUX_INSTALLER, "--save-packages", folder.string()},
                               {{"VELMORA_PACKAGE_SERVER", packages.base_url()},
                                {"VELMORA_EXTRA_CA_FILE", packages.ca_file().string()}});
    ASSERT_EQ(saved.exit_status, 0) << saved.out << saved.err;
  }
  std::string index;
  for (const char c : read_file(folder / "index.json"))
    index += c == '\n' ? "\r\n" : std::string(1, c);
  std::ofstream(folder / "index.json", std::ios::binary | std::ios::trunc) << index;
  std::ofstream(work.path / "answers.json") << R"({"mode": "standard"})";

  auto simulator =
      devicesim::Simulator::from_json(read_file(fs::path(VELMORA_SCENARIOS) / "fresh.json"));
  ASSERT_TRUE(simulator) << simulator.error();
  devicesim::HostServer host(**simulator);
  ASSERT_NE(host.port(), 0) << host.error();
  auto env = wine_env();
  env["ANDROID_ADB_SERVER_PORT"] = std::to_string(host.port());
  env["VELMORA_PACKAGE_SERVER"] = "https://localhost:" + std::to_string(closed_port());
  const auto run = tmuxharness::run_plain(
      {kWine64, kInstaller, "--answers", windows_path(work.path / "answers.json"), "--packages",
       windows_path(folder), "--record", windows_path(work.path / "record.jsonl")},
      env, "");
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Packages come from the folder " + windows_path(folder)),
            std::string::npos)
      << run.out;

  devicesim::DeviceModel& device = (*simulator)->device(0);
  const auto app = device.package("io.velmora.epaper");
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->version_name, "2.2.0");
  EXPECT_EQ(device.package("com.google.android.webview")->version_name, "121.0.6167.178");
  const auto record = nlohmann::json::parse(read_file(work.path / "record.jsonl"));
  EXPECT_EQ(record["packages"]["source"], "folder");
  EXPECT_EQ(record["packages"]["path"], windows_path(folder));
  EXPECT_EQ(record["result"], "success");
}

}  // namespace
}  // namespace winetest

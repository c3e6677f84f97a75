// Several displays at once: the real installer with --all and --watch against simulated displays
// behind one Debian ADB server, in a real terminal and with its output in files; the rows, the
// summary, the record lines, the exit status and what reached each display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicesim/device_transport.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"
#include "installer_session.h"
#include "package_server.h"
#include "scratch_folder.h"
#include "simulated_site.h"
#include "tmux_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kRunTimeout = 120s;
const std::string kApp = "io.velmora.epaper";
const std::string kAnswers =
    R"({"mode": "standard", "name": "wall-{serial}", "bootLogo": "minimal"})";

devicesim::DeviceSpec display(std::string serial, std::string model = "BDL4330QL/00") {
  devicesim::DeviceSpec spec;
  spec.serial = std::move(serial);
  spec.model = std::move(model);
  return spec;
}

// The site's displays attached and detached at will; the installer runs with the answers file
// in a terminal or with plain output.
class Wall : public SimulatedSite {
 public:
  Wall() : SimulatedSite("velmora-fleet") { std::ofstream(root() / "answers.json") << kAnswers; }

  // Attaches a new display; returns the serial the server lists it under.
  std::string attach(const devicesim::DeviceSpec& spec, devicesim::Faults faults = {}) {
    devicesim::Scenario scenario;
    scenario.devices = {spec};
    scenario.faults = std::move(faults);
    return SimulatedSite::attach(listen(std::make_unique<devicesim::Simulator>(scenario)));
  }
  // Pulls a display off the server, as unplugging it would.
  void detach(const std::string& serial) {
    server().adb({"disconnect", serial});
    server().wait_for_state(serial, "absent");
  }
  // Attaches a detached display again, under the same serial.
  void reattach(const std::string& serial) {
    server().adb({"connect", serial});
    server().wait_for_state(serial, "device");
  }

  std::vector<std::string> command(std::vector<std::string> args) const {
    std::vector<std::string> command = {installer_path(), "--answers",
                                        (root() / "answers.json").string(), "--record",
                                        record_path().string()};
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }
  std::map<std::string, std::string> environment() const {
    auto env = SimulatedSite::environment();
    env["TERM"] = "xterm-256color";
    env["XDG_STATE_HOME"] = (root() / "state").string();
    return env;
  }
  tmuxharness::Terminal& start(std::vector<std::string> args) {
    return SimulatedSite::start(command(std::move(args)), environment());
  }

  // The installer's private folder under TMPDIR (tools and downloads).
  fs::path private_dir() const { return root() / "tmp" / ("velmora-" + std::to_string(getuid())); }
  std::vector<json> records() const { return record_lines(record_path()); }
};

std::vector<std::string> lines_starting(const std::vector<std::string>& lines,
                                        const std::string& start) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.starts_with(start)) found.push_back(line);
  }
  return found;
}

bool only_property_reads(const devicesim::DeviceModel& model) {
  const auto commands = model.snapshot().commands;
  return std::all_of(commands.begin(), commands.end(), [](const std::vector<std::string>& argv) {
    return !argv.empty() && argv[0] == "getprop";
  });
}

class Fleet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(devicesim::kDebianAdb)) GTEST_SKIP() << "Debian's adb is not installed";
  }
};

TEST_F(Fleet, AllInstallsTheGoodDisplayNamesTheFailedTaskAndLeavesTheUnsupportedAlone) {
  Wall wall;
  const std::string good = wall.attach(display("VLMGOOD"));
  // A newer app than the package server offers: installing the offered one is a downgrade.
  auto newer = display("VLMFAIL", "BDL5530QL/00");
  devicesim::PackageSpec app;
  app.name = kApp;
  app.version_name = "9.9.9";
  app.version_code = 999999;
  newer.packages.push_back(app);
  const std::string failing = wall.attach(newer);
  auto other = display("R52T30ABCDE", "SM-T500");
  other.brand = "samsung";
  const std::string unsupported = wall.attach(other);

  auto& terminal = wall.start({"--all"});
  EXPECT_EQ(terminal.wait_for_exit(kRunTimeout), 1);
  const std::string screen = terminal.screen();
  const auto lines = terminal.lines();

  // One row each for the two supported displays, left on screen as they ended.
  EXPECT_EQ(lines_starting(lines, good + "  "),
            std::vector<std::string>{good + "  BDL4330QL/00  done"})
      << screen;
  EXPECT_EQ(lines_starting(lines, failing + "  "),
            std::vector<std::string>{failing + "  BDL5530QL/00  failed: Updating app"})
      << screen;
  EXPECT_TRUE(lines_starting(lines, unsupported + "  ").empty()) << screen;
  EXPECT_NE(screen.find(unsupported + ": left alone: This device isn't supported for "
                                      "installation: samsung SM-T500"),
            std::string::npos)
      << screen;
  // The summary: each display with its result, the failure with its task and reason.
  EXPECT_NE(
      screen.find("Summary: 1 installed, 0 updated, 1 left alone, 1 failed, 0 refused, 0 stopped"),
      std::string::npos)
      << screen;
  EXPECT_NE(screen.find("  " + failing + "  BDL5530QL/00  failed: Updating app: "),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("INSTALL_FAILED_VERSION_DOWNGRADE"), std::string::npos) << screen;
  EXPECT_TRUE(terminal.cursor_visible());

  EXPECT_TRUE(wall.model(good).package(kApp).has_value());
  EXPECT_TRUE(wall.model(good).device_owner().has_value());
  EXPECT_EQ(wall.model(failing).package(kApp)->version_name, "9.9.9");
  EXPECT_TRUE(only_property_reads(wall.model(unsupported)));

  const auto records = wall.records();
  ASSERT_EQ(records.size(), 3u);
  std::map<std::string, json> by_serial;
  for (const auto& record : records) by_serial[record["serial"]] = record;
  EXPECT_EQ(by_serial["VLMGOOD"]["result"], "success");
  EXPECT_EQ(by_serial["VLMGOOD"]["options"]["name"], "wall-VLMGOOD");
  EXPECT_EQ(by_serial["VLMFAIL"]["result"], "failed");
  EXPECT_EQ(by_serial["VLMFAIL"]["tasks"].back()["text"], "Updating app");
  EXPECT_EQ(by_serial["R52T30ABCDE"]["result"], "left alone");
  EXPECT_EQ(by_serial["R52T30ABCDE"]["why"], "not supported");
  EXPECT_TRUE(by_serial["R52T30ABCDE"]["tasks"].empty());
}

// A display pulled out while it is identified still leaves its record line, with the reason.
TEST_F(Fleet, DisplayThatCannotBeIdentifiedIsRecordedAsFailed) {
  Wall wall;
  devicesim::Faults faults;
  faults.unplug = {{.service = "getprop ro.serialno", .after_bytes = 0, .times = 1}};
  const std::string lost = wall.attach(display("VLMLOST"), faults);
  const auto run = tmuxharness::run_plain(wall.command({"--all"}), wall.environment());
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find(lost + ": failed: "), std::string::npos) << run.err;
  EXPECT_NE(
      run.out.find("Summary: 0 installed, 0 updated, 0 left alone, 1 failed, 0 refused, 0 stopped"),
      std::string::npos)
      << run.out;
  const auto records = wall.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["serial"], lost);
  EXPECT_EQ(records[0]["model"], "");
  EXPECT_EQ(records[0]["result"], "failed");
  EXPECT_FALSE(records[0]["error"].get<std::string>().empty());
  EXPECT_EQ(records[0]["exitStatus"], 1);
  EXPECT_EQ(records[0]["options"]["name"], "wall-" + lost);
}

TEST_F(Fleet, StationTakesDisplaysAsTheyComeAndStopsOnCtrlC) {
  Wall wall;
  auto& terminal = wall.start({"--watch"});
  ASSERT_TRUE(terminal.wait_for_text("Press Ctrl-C to stop."));

  const std::string first = wall.attach(display("VLMA"));
  ASSERT_TRUE(terminal.wait_for_text(first + "  BDL4330QL/00  done", kRunTimeout));

  // The next display's app check waits on a stalled manifest: it is unplugged meanwhile, and the
  // manifest is let go only once the station has said so (a manifest that is merely slow could
  // arrive first on a busy machine, and the installation go on).
  wall.packages().set_fault("/epaper/android/version.json", pkgserver::Fault::StallBody);
  const std::string second = wall.attach(display("VLMB"));
  ASSERT_TRUE(terminal.wait_for_text("App is not installed, checking remote version", kRunTimeout));
  wall.detach(second);
  ASSERT_TRUE(terminal.wait_for_text(second + ": disconnected during its installation"));
  wall.packages().clear_faults();
  wall.packages().end_stalls();
  ASSERT_TRUE(terminal.wait_for_text(second + "  BDL4330QL/00  failed: ", kRunTimeout));

  const std::string third = wall.attach(display("VLMC"));
  ASSERT_TRUE(terminal.wait_for_text(third + "  BDL4330QL/00  done", kRunTimeout));
  // Plugged in again after its installation: once per serial per run.
  wall.detach(first);
  const std::size_t commands = wall.model(first).snapshot().commands.size();
  wall.reattach(first);
  ASSERT_TRUE(terminal.wait_for_text(first + ": already handled in this run, left alone"));

  // Ctrl-C, sent to the installer alone (the harness's shell would end on it too).
  const auto installer = terminal.find_process(installer_path());
  ASSERT_TRUE(installer.has_value());
  ::kill(*installer, SIGINT);
  EXPECT_EQ(terminal.wait_for_exit(kRunTimeout), 1);
  const std::string screen = terminal.screen();
  EXPECT_NE(
      screen.find("Summary: 2 installed, 0 updated, 0 left alone, 1 failed, 0 refused, 0 stopped"),
      std::string::npos)
      << screen;
  EXPECT_NE(screen.find("  " + second + "  BDL4330QL/00  failed: "), std::string::npos) << screen;
  EXPECT_TRUE(terminal.cursor_visible());
  EXPECT_TRUE(wall.model(third).package(kApp).has_value());
  EXPECT_EQ(wall.records().size(), 3u);
  EXPECT_EQ(wall.model(first).snapshot().commands.size(), commands);
}

TEST_F(Fleet, DisplaysNeedingTheSameWebviewShareOneSlowFetchAndLogPlainLines) {
  Wall wall;
  const std::string a = wall.attach(display("VLMA"));
  const std::string b = wall.attach(display("VLMB"));
  for (const char* path :
       {"/android/webview/v121/trichrome.apk", "/android/webview/v121/webview.apk",
        "/epaper/android/v2.2.0/velmora-epaper.apk"}) {
    wall.packages().set_fault(path, pkgserver::Fault::SlowBody);
  }
  const auto run =
      tmuxharness::run_plain(wall.command({"--all", "--jobs", "2"}), wall.environment());
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;

  std::map<std::string, int> fetches;
  for (const auto& path : wall.packages().requests()) ++fetches[path];
  EXPECT_EQ(fetches["/android/webview/v121/trichrome.apk"], 1);
  EXPECT_EQ(fetches["/android/webview/v121/webview.apk"], 1);
  EXPECT_EQ(fetches["/epaper/android/v2.2.0/velmora-epaper.apk"], 1);
  for (const auto& serial : {a, b}) {
    EXPECT_EQ(wall.model(serial).package("com.google.android.webview")->version_name,
              "121.0.6167.178");
    // One plain line per finished task, prefixed with the serial.
    EXPECT_NE(run.err.find(serial + ": Webview updated\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(serial + ": done\n"), std::string::npos) << run.err;
  }
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
  EXPECT_NE(
      run.out.find("Summary: 2 installed, 0 updated, 0 left alone, 0 failed, 0 refused, 0 stopped"),
      std::string::npos)
      << run.out;
}

// A run starts by tidying what other builds and older versions left: another build's tool
// folder, the partial downloads of versions no longer offered and their whole files unused for
// a day go (the app's too, though it is up to date and downloads nothing); the current files,
// whole files used lately (another run may be about to push them) and other names stay.
TEST_F(Fleet, ARunRemovesOtherBuildsToolsAndPartialsOfVersionsNoLongerOffered) {
  Wall wall;
  devicesim::DeviceSpec spec = display("VLMA");
  devicesim::PackageSpec app;
  app.name = kApp;
  app.version_name = "2.2.0";
  app.version_code = 220;
  spec.packages.push_back(app);
  wall.attach(spec);

  const fs::path dir = wall.private_dir();
  fs::create_directories(dir / "velmora_epd_adb" / "0badf00d");
  fs::create_directories(dir / "velmora_epd_adb" / "notes");
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(dir / "velmora_epd_adb" / "0badf00d" / "adb") << "another build's tool";
  const auto partial = [&](const std::string& name, const std::string& url) {
    std::ofstream(dir / (name + ".partial")) << "PK half";
    std::ofstream(dir / (name + ".partial.validator")) << url << "\n\"etag\"\n";
  };
  partial("trichrome-120.apk", wall.packages().base_url() + "/android/webview/v120/trichrome.apk");
  partial("velmora-epaper.apk",
          wall.packages().base_url() + "/epaper/android/v2.1.0/velmora-epaper.apk");
  std::ofstream(dir / "webview-120.apk") << "a kept whole file";
  std::ofstream(dir / "notes.partial") << "not the installer's";
  for (const char* old : {"trichrome-119.apk", "velmora-epaper-2.0.0.apk"}) {
    std::ofstream(dir / old) << "a whole file nobody used for two days";
    fs::last_write_time(dir / old, fs::file_time_type::clock::now() - std::chrono::hours(48));
  }

  const auto run = tmuxharness::run_plain(wall.command({"--all"}), wall.environment());
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;

  std::set<std::string> tools, files;
  for (const auto& entry : fs::directory_iterator(dir / "velmora_epd_adb")) {
    tools.insert(entry.path().filename().string());
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(tools.size(), 2u);  // this build's and "notes"
  EXPECT_EQ(tools.count("0badf00d"), 0u);
  EXPECT_EQ(tools.count("notes"), 1u);
  for (const char* gone : {"trichrome-120.apk.partial", "trichrome-120.apk.partial.validator",
                           "velmora-epaper.apk.partial", "velmora-epaper.apk.partial.validator",
                           "trichrome-119.apk", "velmora-epaper-2.0.0.apk"}) {
    EXPECT_EQ(files.count(gone), 0u) << gone;
  }
  for (const char* kept : {"webview-120.apk", "notes.partial", "trichrome-121.apk"}) {
    EXPECT_EQ(files.count(kept), 1u) << kept;
  }
}

// The first Ctrl-C is honoured before each download and each transfer, not only between tasks:
// stopped while the WebView manifest arrives, nothing is fetched or sent; stopped during the
// library's download, that download finishes (and is kept) but nothing is sent.
TEST_F(Fleet, FirstCtrlCStopsBeforeTheNextDownloadOrTransfer) {
  const std::string kManifest = "/android/webview/version.json";
  const std::string kLibrary = "/android/webview/v121/trichrome.apk";
  const std::string kWebview = "/android/webview/v121/webview.apk";
  struct Case {
    std::string slow;  // the request under way when Ctrl-C comes
    int library_fetches;
  };
  for (const Case& c : {Case{kManifest, 0}, Case{kLibrary, 1}}) {
    SCOPED_TRACE(c.slow);
    Wall wall;
    const std::string serial = wall.attach(display("VLMA"));
    wall.packages().set_fault(c.slow, pkgserver::Fault::SlowBody);
    auto& terminal = wall.start({"--all"});
    const auto requested = [&] {
      const auto paths = wall.packages().requests();
      return std::find(paths.begin(), paths.end(), c.slow) != paths.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
    while (!requested() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(requested());
    const auto installer = terminal.find_process(installer_path());
    ASSERT_TRUE(installer.has_value());
    ::kill(*installer, SIGINT);
    EXPECT_EQ(terminal.wait_for_exit(kRunTimeout), 1);

    std::map<std::string, int> fetches;
    for (const auto& path : wall.packages().requests()) ++fetches[path];
    EXPECT_EQ(fetches[kLibrary], c.library_fetches);
    EXPECT_EQ(fetches[kWebview], 0);
    for (const auto& [path, entry] : wall.model(serial).snapshot().files) {
      EXPECT_FALSE(path.starts_with("/data/local/tmp/")) << path << " was sent";
    }
    EXPECT_FALSE(wall.model(serial).package("com.google.android.webview").has_value());
    EXPECT_EQ(fs::exists(wall.private_dir() / "trichrome-121.apk"), c.library_fetches == 1);
    const std::string screen = terminal.screen();
    EXPECT_NE(screen.find(
                  "Summary: 0 installed, 0 updated, 0 left alone, 0 failed, 0 refused, 1 stopped"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("stopped after Checking webview version"), std::string::npos) << screen;
  }
}

// The second Ctrl-C ends the station even when standard error is a pipe nobody reads and is full
// (the first Ctrl-C's line waits on it for good): the exit is taken from the signal handler.
TEST_F(Fleet, SecondCtrlCEndsTheStationWhileStandardErrorIsAFullPipe) {
  Wall wall;
  int err_pipe[2];
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  // Filled before the installer starts, without blocking this test; blocking again afterwards.
  ASSERT_EQ(::fcntl(err_pipe[1], F_SETFL, O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  while (::write(err_pipe[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(::fcntl(err_pipe[1], F_SETFL, 0), 0);

  const fs::path out_path = wall.private_dir().parent_path() / "station-out.txt";
  std::vector<std::string> argv = wall.command({"--watch"});
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::setpgid(0, 0);
    for (const auto& [name, value] : wall.environment()) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);

  using Clock = std::chrono::steady_clock;
  // The station watches for Ctrl-C once SIGINT is caught (SigCgt in its status).
  const auto catches_sigint = [pid] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigCgt:")) {
        return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
      }
    }
    return false;
  };
  // What the child became: its exit status, or nullopt while it runs after `limit`.
  const auto wait_until = [pid](Clock::time_point limit) -> std::optional<int> {
    while (true) {
      int status = 0;
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (Clock::now() >= limit) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  };
  const auto started = Clock::now();
  while (!catches_sigint() && !wait_until(Clock::now()) && Clock::now() - started < kRunTimeout) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(catches_sigint()) << "the station never started";

  ::kill(pid, SIGINT);
  // The first Ctrl-C's line is now stuck on the full pipe.
  std::this_thread::sleep_for(500ms);
  ::kill(pid, SIGINT);
  const auto second = Clock::now();
  // A generous watchdog, not a time limit: the figure is measured, not asserted.
  const auto ended = wait_until(second + 10s);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(err_pipe[0]);
  ASSERT_TRUE(ended.has_value()) << "still running 10 s after the second Ctrl-C";
  EXPECT_EQ(*ended, 130);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - second);
  std::cout << "second Ctrl-C to exit: " << took.count() << " ms\n";
  RecordProperty("second_ctrl_c_to_exit_ms", static_cast<int>(took.count()));
}

// A display whose run fails leaves a support log beside the record: what the run sent to it and
// what came back, the hotspot password hidden as the record hides it. The record line, the
// summary's line for it and the report name the log; a display that succeeds leaves none.
TEST_F(Fleet, AFailedDisplayLeavesASupportLogNamedByTheRecordTheSummaryAndTheReport) {
  Wall wall;
  const std::string password = "p4ss-W0rd'xyz";
  std::ofstream(wall.root() / "answers.json", std::ios::trunc)
      << R"({"mode": "standalone", "name": "wall-{serial}", "bootLogo": "minimal",
             "hotspot": {"ssid": "wall-net", "password": "p4ss-W0rd'xyz"}})";
  const std::string good = wall.attach(display("VLMGOOD"));
  // A newer app than the package server offers: installing the offered one is a downgrade.
  auto newer = display("VLMFAIL", "BDL5530QL/00");
  devicesim::PackageSpec app;
  app.name = kApp;
  app.version_name = "9.9.9";
  app.version_code = 999999;
  newer.packages.push_back(app);
  const std::string failing = wall.attach(newer);
  // Pulled out while it is identified: it fails before its first task.
  devicesim::Faults faults;
  faults.unplug = {{.service = "getprop ro.serialno", .after_bytes = 0, .times = 1}};
  const std::string lost = wall.attach(display("VLMLOST"), faults);

  const auto run = tmuxharness::run_plain(wall.command({"--all"}), wall.environment());
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;

  // One log for each failed display, in the folder beside the record.
  const fs::path folder = wall.record_path().string() + ".d";
  std::map<std::string, fs::path> logs;  // by the start of the file name
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    logs[name.substr(0, name.find('-'))] = entry.path();
    EXPECT_EQ(entry.path().extension(), ".log");
  }
  std::string lost_start = lost;
  std::replace(lost_start.begin(), lost_start.end(), ':', '_');
  ASSERT_EQ(logs.size(), 2u) << run.out;
  ASSERT_TRUE(logs.contains("VLMFAIL")) << run.out;
  ASSERT_TRUE(logs.contains(lost_start)) << run.out;
  const fs::path log = logs["VLMFAIL"];

  std::map<std::string, json> by_serial;
  for (const auto& record : wall.records()) by_serial[record["serial"]] = record;
  ASSERT_EQ(by_serial.size(), 3u);
  EXPECT_EQ(by_serial["VLMFAIL"]["supportLog"], log.string());
  EXPECT_EQ(by_serial[lost]["supportLog"], logs[lost_start].string());
  EXPECT_FALSE(by_serial["VLMGOOD"].contains("supportLog"));
  EXPECT_NE(read_file(logs[lost_start]).find("> shell: getprop ro.serialno\n= failed: "),
            std::string::npos)
      << read_file(logs[lost_start]);

  // What was sent (commands, pushes, installs) and what came back, up to the refusal.
  const std::string text = read_file(log);
  EXPECT_TRUE(text.starts_with("Velmora installer support log\ndisplay: VLMFAIL (")) << text;
  for (const char* part : {"> shell: getprop ro.serialno\n< VLMFAIL\n= exit status 0\n",
                           "> push: ", "> install: ", "> shell: input text [hidden]\n",
                           "INSTALL_FAILED_VERSION_DOWNGRADE", "failed: Updating app: "}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_EQ(text.find("p4ss"), std::string::npos) << text;
  EXPECT_EQ(text.find(password), std::string::npos);

  // The failure's line in the summary ends with the log's path.
  const std::string summary_line = "  " + failing + "  BDL5530QL/00  failed: Updating app: ";
  const auto at = run.out.find(summary_line);
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with(" (support log: " + log.string() + ")")) << line;
  EXPECT_NE(run.out.find("  " + good + "  BDL4330QL/00  done\n"), std::string::npos) << run.out;
  const auto lost_at = run.out.find("  " + lost + "  ");
  ASSERT_NE(lost_at, std::string::npos) << run.out;
  EXPECT_TRUE(run.out.substr(lost_at, run.out.find('\n', lost_at) - lost_at)
                  .ends_with(" (support log: " + logs[lost_start].string() + ")"))
      << run.out;

  // The report names it beside the failure.
  const fs::path junit = wall.root() / "report.xml";
  const auto report = tmuxharness::run_plain(
      {installer_path(), "--report", wall.record_path().string(), "--junit", junit.string()},
      wall.environment());
  EXPECT_EQ(report.exit_status, 0) << report.out << report.err;
  EXPECT_NE(read_file(junit).find("Support log: " + log.string()), std::string::npos)
      << read_file(junit);
}

}  // namespace
}  // namespace e2e

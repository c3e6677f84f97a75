// velmora-soak: the station (`--answers FILE --watch --record FILE`) left running while fresh
// simulated displays are plugged in and pulled out behind one Debian ADB server, with faults
// mixed in (see plug_plan.h), then stopped with Ctrl-C. Checks that every plug-in got exactly one
// install record line with the outcome its fault implies and the matching end on screen, that
// no display hung, that the station ended after Ctrl-C, and that its memory, open files and
// threads stayed flat. Prints the figures; exits 1 when any check fails.
//   velmora-soak [--plugins N] [--concurrency C] [--hang-limit SECONDS] [--stall-limit SECONDS]
//                [--installer PATH] [--keep]
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devicesim/device_transport.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"
#include "package_server.h"
#include "platform/console.h"
#include "plug_plan.h"
#include "process_watch.h"
#include "record_check.h"
#include "station_log.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmora::platform::Stream;
using velmora::platform::write;

constexpr const char* kAnswers =
    R"({"mode": "standard", "name": "soak-{serial}", "bootLogo": "minimal"})";
constexpr auto kPollInterval = 100ms;
// Time for a display's job to return after its last line before resources are read.
constexpr auto kSettle = 1s;
constexpr auto kStopLimit = 60s;
// Memory may grow this much between the two readings without counting as a leak: the allocator
// keeps some freed pages, and the station remembers each serial it handled for the whole run
// (its summary entry and row, to take each display once): about 1 KiB each when measured.
constexpr std::size_t kRssSlackKib = 2048;
constexpr std::size_t kRssPerPlugKib = 2;

struct Options {
  std::size_t plugins = 40;
  std::size_t concurrency = 4;
  std::chrono::seconds hang_limit{180};
  // The installer gives up on a silent package server after this many seconds (its test hook),
  // so a stalled download ends in seconds instead of a minute; a sanitizer build on a busy
  // machine needs more, or its ordinary requests count as stalled too.
  std::size_t stall_limit = 4;
  fs::path installer = SOAK_INSTALLER;
  bool keep = false;
};

void say(const std::string& text) {
  write(Stream::Out, "soak: " + text + "\n");
}

std::string fixed(double value, int decimals = 1) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<Options> parse_options(int argc, char** argv, std::string& problem) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep") {
      options.keep = true;
      continue;
    }
    if (i + 1 >= argc) {
      problem = "missing value after " + arg;
      return std::nullopt;
    }
    const std::string value = argv[++i];
    char* end = nullptr;
    const unsigned long long number = std::strtoull(value.c_str(), &end, 10);
    const bool is_number = !value.empty() && *end == '\0' && number > 0;
    if (arg == "--installer") {
      options.installer = value;
    } else if (!is_number) {
      problem = "not a positive number: " + arg + " " + value;
      return std::nullopt;
    } else if (arg == "--plugins") {
      options.plugins = number;
    } else if (arg == "--concurrency") {
      options.concurrency = std::min<unsigned long long>(number, 64);
    } else if (arg == "--hang-limit") {
      options.hang_limit = std::chrono::seconds(number);
    } else if (arg == "--stall-limit") {
      options.stall_limit = number;
    } else {
      problem = "unknown option " + arg;
      return std::nullopt;
    }
  }
  return options;
}

// One display plugged in: its own simulator behind its own device port.
struct Plugged {
  std::size_t number = 0;
  soak::Fault fault = soak::Fault::None;
  std::string device_serial;
  std::string adb_serial;
  std::unique_ptr<devicesim::Simulator> sim;
  std::unique_ptr<devicesim::DeviceTransportServer> transport;
  Clock::time_point since;
};

class Soak {
 public:
  Soak(Options options, fs::path work) : options_(std::move(options)), work_(std::move(work)) {
    fs::copy(SOAK_PACKAGE_TREE, work_ / "packages", fs::copy_options::recursive);
    fs::create_directories(work_ / "tmp");
    std::ofstream(work_ / "answers.json") << kAnswers;
    if (!server_.ok()) throw std::runtime_error("real ADB server: " + server_.error());
    packages_ = std::make_unique<pkgserver::PackageServer>(
        pkgserver::ServerOptions{work_ / "packages", work_ / "certs", 0});
  }

  // Runs the whole soak and prints its figures; returns the exit status.
  int run() {
    const auto started = Clock::now();
    start_station();
    const auto at_start = read_resources("station start");

    // One round of the fault cycle makes the station grow to its working size: its pool
    // threads, the package files fetched once per run, each path's one-time set-up.
    run_until(warm_up());
    std::this_thread::sleep_for(kSettle);
    const auto baseline = read_resources("after the first plug-ins");
    run_until(options_.plugins);
    std::this_thread::sleep_for(kSettle);
    const auto at_end = read_resources("the end");

    station_->send(SIGINT);
    const auto stop_started = Clock::now();
    const auto status = station_->wait_for_exit(kStopLimit);
    const double stop_seconds = seconds_since(stop_started);

    return report(at_start, baseline, at_end, status, stop_seconds, seconds_since(started));
  }

 private:
  void start_station() {
    std::vector<std::string> env = {
        "ANDROID_ADB_SERVER_PORT=" + std::to_string(server_.port()),
        "VELMORA_PACKAGE_SERVER=" + packages_->base_url(),
        "VELMORA_EXTRA_CA_FILE=" + packages_->ca_file().string(),
        "VELMORA_TEST_STALL_SECONDS=" + std::to_string(options_.stall_limit),
        "TMPDIR=" + (work_ / "tmp").string(),
        "HOME=" + (work_ / "home").string(),
        "XDG_STATE_HOME=" + (work_ / "state").string(),
        "PATH=/usr/bin:/bin",
    };
    // A sanitizer build of the installer reads its options from these.
    for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    station_ = std::make_unique<soak::WatchedProcess>(
        std::vector<std::string>{
            options_.installer.string(), "--answers", (work_ / "answers.json").string(), "--watch",
            "--record", record_path().string(), "--jobs", std::to_string(options_.concurrency)},
        env, work_ / "station.out", work_ / "station.err");
    if (station_->pid() == 0)
      throw std::runtime_error("cannot start " + options_.installer.string());
    // The banner comes before the station reads the device list; displays plugged in before it
    // does are in its first list.
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      std::ifstream out(work_ / "station.out");
      const std::string text((std::istreambuf_iterator<char>(out)), {});
      if (text.find("Press Ctrl-C to stop.") != std::string::npos) break;
      if (station_->wait_for_exit(0ms)) throw std::runtime_error("the station ended at once");
      std::this_thread::sleep_for(kPollInterval);
    }
    std::this_thread::sleep_for(kSettle);
  }

  soak::Resources read_resources(const std::string& when) {
    const auto resources = station_->resources();
    if (!resources) throw std::runtime_error("the station ended before " + when);
    return *resources;
  }

  std::size_t warm_up() const { return std::min(soak::kCycleLength, options_.plugins); }

  fs::path record_path() const { return work_ / "record.jsonl"; }

  // Plugs in displays up to number `end` (keeping `concurrency` at once) and waits until each
  // of them has ended and been pulled out.
  void run_until(std::size_t end) {
    while (next_ < end || !active_.empty()) {
      log_.poll();
      end_finished();
      if (station_->wait_for_exit(0ms)) throw std::runtime_error("the station ended by itself");
      plug_more(end);
      if (const auto now = station_->resources()) {
        peak_.rss_kib = std::max(peak_.rss_kib, now->rss_kib);
        peak_.open_fds = std::max(peak_.open_fds, now->open_fds);
        peak_.threads = std::max(peak_.threads, now->threads);
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  void plug_more(std::size_t end) {
    while (next_ < end && !stalling_ && active_.size() < options_.concurrency) {
      if (soak::fault_of(next_) == soak::Fault::StalledDownload) {
        // The stalled file is shared by every display that needs it (one fetch per run), so
        // this display runs alone: its failure is its own fault's.
        if (!active_.empty()) return;
        // No display is plugged in: a reading comparable with the first and the last.
        if (const auto now = station_->resources()) idle_.push_back(now->rss_kib);
        stall_next_app_version();
        stalling_ = true;
      }
      plug(next_++);
      max_active_ = std::max(max_active_, active_.size());
    }
  }

  // Offers a new app version whose download stalls halfway, so the next display fetches it.
  void stall_next_app_version() {
    ++app_patch_;
    const std::string version = "2.2." + std::to_string(app_patch_);
    const fs::path folder = work_ / "packages/epaper/android";
    fs::create_directories(folder / ("v" + version));
    std::ofstream(folder / ("v" + version) / "velmora-epaper.apk")
        << R"({"package": "io.velmora.epaper", "version_name": ")" << version
        << R"(", "version_code": )" << 20200 + app_patch_
        << R"(, "activities": ["io.velmora.epaper.MainActivity"],)"
        << R"( "receivers": ["io.velmora.epaper.DeviceOwnerReceiver"]})";
    std::ofstream(folder / "version.json.new") << R"({"Version": ")" << version << R"("})";
    fs::rename(folder / "version.json.new", folder / "version.json");
    packages_->set_fault("/epaper/android/v" + version + "/velmora-epaper.apk",
                         pkgserver::Fault::StallBody);
  }

  void plug(std::size_t number) {
    auto plugged = std::make_unique<Plugged>();
    plugged->number = number;
    plugged->fault = soak::fault_of(number);
    char serial[32];
    std::snprintf(serial, sizeof serial, "SOAK%05zu", number + 1);
    plugged->device_serial = serial;
    plugged->sim = std::make_unique<devicesim::Simulator>(
        soak::scenario_for(plugged->fault, plugged->device_serial));
    // A port used earlier in the run would give a serial the station has already handled.
    std::vector<std::unique_ptr<devicesim::DeviceTransportServer>> used_ports;
    while (!plugged->transport) {
      auto transport = std::make_unique<devicesim::DeviceTransportServer>(*plugged->sim);
      if (transport->port() == 0) throw std::runtime_error("device port: " + transport->error());
      if (adb_serials_.count("127.0.0.1:" + std::to_string(transport->port())) > 0) {
        used_ports.push_back(std::move(transport));
      } else {
        plugged->transport = std::move(transport);
      }
    }
    used_ports.clear();
    auto attached = server_.attach(plugged->transport->port());
    if (!attached) throw std::runtime_error("adb connect: " + attached.error());
    plugged->adb_serial = *attached;
    plugged->since = Clock::now();
    adb_serials_.insert(*attached);
    keys_.push_back({plugged->device_serial, plugged->adb_serial, plugged->fault});
    ++plugged_by_fault_[plugged->fault];
    active_.push_back(std::move(plugged));
  }

  // Pulls out each display the station has ended, or that passed the hang limit.
  void end_finished() {
    for (auto it = active_.begin(); it != active_.end();) {
      Plugged& plugged = **it;
      const auto final_line = log_.final_line(plugged.adb_serial);
      const bool hung = !final_line && Clock::now() - plugged.since > options_.hang_limit;
      if (!final_line && !hung) {
        ++it;
        continue;
      }
      const std::string name = plugged.adb_serial + " " + plugged.device_serial + " (" +
                               std::string(soak::fault_name(plugged.fault)) + ")";
      if (hung) {
        hangs_.push_back(name);
      } else {
        const soak::Expected expected = soak::expected_for(plugged.fault);
        const bool matches = expected.success ? *final_line == expected.screen_start
                                              : final_line->starts_with(expected.screen_start);
        if (!matches) screen_wrong_.push_back(name + ": \"" + *final_line + "\"");
      }
      if (plugged.fault == soak::Fault::StalledDownload) {
        packages_->end_stalls();
        packages_->clear_faults();
        stalling_ = false;
      }
      server_.adb({"disconnect", plugged.adb_serial});
      server_.wait_for_state(plugged.adb_serial, "absent");
      it = active_.erase(it);
    }
  }

  int report(const soak::Resources& at_start, const soak::Resources& baseline,
             const soak::Resources& at_end, std::optional<int> status, double stop_seconds,
             double total_seconds) {
    std::vector<std::string> failed;
    std::string mix;
    bool any_failure = false;
    for (const auto& [fault, count] : plugged_by_fault_) {
      mix += (mix.empty() ? "" : ", ") + std::string(soak::fault_name(fault)) + " " +
             std::to_string(count);
      any_failure = any_failure || fault != soak::Fault::None;
    }
    say("plug-ins: " + std::to_string(keys_.size()) + ", at most " + std::to_string(max_active_) +
        " at once (" + mix + ")");

    const soak::RecordCheck records = soak::check_records(record_path(), keys_);
    std::string missing;
    for (const auto& [fault, count] : records.missing) {
      missing += (missing.empty() ? "" : ", ") + std::string(soak::fault_name(fault)) + " " +
                 std::to_string(count);
    }
    say("record lines: " + std::to_string(records.lines) + " for " + std::to_string(keys_.size()) +
        " plug-ins handled (matched " + std::to_string(records.matched) + ", missing " +
        (missing.empty() ? "none" : missing) + ", repeated " + std::to_string(records.repeated) +
        ", unknown " + std::to_string(records.unknown) + ", unreadable " +
        std::to_string(records.unreadable) + ")");
    if (records.lines != keys_.size() || records.matched != keys_.size()) {
      failed.push_back("record lines");
    }
    for (const std::string& problem : records.problems) say("  unreadable: " + problem);
    for (const std::string& wrong : records.wrong) say("  wrong record: " + wrong);
    if (!records.wrong.empty()) failed.push_back("record outcomes");
    say("screen ends that differ: " + std::to_string(screen_wrong_.size()));
    for (const std::string& wrong : screen_wrong_) say("  " + wrong);
    if (!screen_wrong_.empty()) failed.push_back("screen ends");

    say("hangs: " + std::to_string(hangs_.size()) + " (limit " +
        std::to_string(options_.hang_limit.count()) + " s)");
    for (const std::string& hang : hangs_) say("  no end: " + hang);
    if (!hangs_.empty()) failed.push_back("hangs");

    say("installer at station start:      " + soak::describe(at_start));
    say("installer after " + std::to_string(warm_up()) +
        " plug-ins:     " + soak::describe(baseline));
    say("installer at the end:            " + soak::describe(at_end));
    say("installer peak while plugging:   " + soak::describe(peak_));
    std::string trend;
    for (const std::size_t kib : idle_) {
      trend += (trend.empty() ? "" : " ") + fixed(static_cast<double>(kib) / 1024.0);
    }
    if (!trend.empty()) say("installer RSS (MiB) whenever no display was plugged in: " + trend);
    if (at_end.open_fds > baseline.open_fds) failed.push_back("open file descriptors");
    if (at_end.threads > baseline.threads) failed.push_back("threads");
    const std::size_t rss_limit =
        baseline.rss_kib + kRssSlackKib + kRssPerPlugKib * (keys_.size() - warm_up());
    if (at_end.rss_kib > rss_limit) failed.push_back("memory");

    const int expected_status = any_failure ? 1 : 0;
    if (!status) {
      say("Ctrl-C: the station still ran " + std::to_string(kStopLimit.count()) + " s later");
      failed.push_back("Ctrl-C");
    } else {
      say("Ctrl-C: the station ended in " + fixed(stop_seconds, 2) + " s with status " +
          std::to_string(*status) + " (expected " + std::to_string(expected_status) + ")");
      if (*status != expected_status) failed.push_back("exit status");
    }
    say("time: " + fixed(total_seconds) + " s; station output in " + work_.string());

    if (failed.empty()) {
      say("passed");
      return 0;
    }
    std::string names;
    for (const std::string& name : failed) names += (names.empty() ? "" : ", ") + name;
    say("FAILED: " + names);
    return 1;
  }

  const Options options_;
  const fs::path work_;
  devicesim::RealAdbServer server_;
  std::unique_ptr<pkgserver::PackageServer> packages_;
  std::vector<std::unique_ptr<Plugged>> active_;
  std::unique_ptr<soak::WatchedProcess> station_;  // last: ended before the displays go
  soak::StationLog log_{work_ / "station.err"};

  std::size_t next_ = 0;
  std::size_t max_active_ = 0;
  bool stalling_ = false;
  int app_patch_ = 0;
  std::set<std::string> adb_serials_;
  std::vector<soak::PlugRecordKey> keys_;
  std::map<soak::Fault, std::size_t> plugged_by_fault_;
  std::vector<std::string> hangs_;
  std::vector<std::string> screen_wrong_;
  soak::Resources peak_;
  std::vector<std::size_t> idle_;  // RSS in KiB whenever no display was plugged in
};

}  // namespace

int main(int argc, char** argv) {
  std::string problem;
  const auto options = parse_options(argc, argv, problem);
  if (!options) {
    write(Stream::Err, "velmora-soak: " + problem +
                           "\nusage: velmora-soak [--plugins N] [--concurrency C] "
                           "[--hang-limit SECONDS] [--stall-limit SECONDS] [--installer PATH] "
                           "[--keep]\n");
    return 2;
  }
  char folder[] = "/tmp/velmora-soak.XXXXXX";
  if (!::mkdtemp(folder)) {
    write(Stream::Err, "velmora-soak: cannot make a temporary folder\n");
    return 1;
  }
  const fs::path work = folder;
  int status = 1;
  try {
    Soak soak(*options, work);
    status = soak.run();
  } catch (const std::exception& error) {
    write(Stream::Err, "velmora-soak: " + std::string(error.what()) + "\n");
    status = 1;
  }
  if (status == 0 && !options->keep) {
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }
  return status;
}

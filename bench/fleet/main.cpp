// Several displays at once on real work: one real ADB server (Debian's adb) on a free port, N
// fresh simulated displays attached to it through front end 2, all behind one simulated USB hub
// (a shared 35 MB/s bus; each display installs at 20 ms per MiB), the test package server in this
// process serving packages of realistic size (valid ZIP archives of 32, 16 and 8 MiB, made once
// per bench run; the server makes their sidecars), and `velmora-installer --answers FILE --all`
// in standalone mode with a hotspot, for N = 1, 4, 8 and 16, each run with an empty download
// folder. Every display's final state is checked, not only the exit status.
//   velmora-bench-fleet [runs per N (default 3)] [N,N,... (default 1,4,8,16)]
// The physical bound of a run is max(N x bytes per display / bus rate, one display's time alone),
// the serial anchor N x one display's time (a script looping over adb). Per N it prints
// fleet_bound_ratio_N= (median wall time / bound); then fleet_fetches_per_package=F (the most
// fetches of one package in one run) and fleet_peak_rss_mib=M (the highest at the largest N).
// Then the hubs, at the largest N (16 by default), behind the simulated display's own ADB front
// end, which lists each display at its hub's port as a Linux host's server does (Debian's server
// lists displays reached over TCP without one): the N displays on one hub, the same N split over
// two hubs of the same rate, and one display alone there, `runs` times each. It prints
// two_hub_speedup_N= (one hub's median over two hubs') and two_hub_bound_ratio_N= (two hubs'
// median over the tight bound of the busier hub, with n = N/2 displays on it: max(one display's
// time alone + (n - 1) x its WebView bytes / bus rate, n x bytes per display / bus rate)).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devicesim/device_transport.h"
#include "devicesim/host_server.h"
#include "devicesim/package_zip.h"
#include "devicesim/real_adb_server.h"
#include "devicesim/simulator.h"
#include "package_server.h"
#include "platform/console.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmora::platform::Stream;
using velmora::platform::write;

[[noreturn]] void die(const std::string& text) {
  write(Stream::Err, "bench: " + text + "\n");
  std::exit(1);
}

std::string fixed(double value, int decimals = 2) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The peak resident memory of a running process in MiB (VmHWM), or 0 once it has ended.
// (wait4's ru_maxrss is no use here: a spawned child is charged its parent's peak.)
double vm_hwm_mib(const std::string& status_file) {
  std::ifstream in(status_file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// The CPU seconds so far of the ADB server listening on `port` (found by its command line), or
// 0 when it is not found.
double adb_server_cpu_seconds(std::uint16_t port) {
  const std::string wanted =
      "-P" + std::string(1, '\0') + std::to_string(port) + std::string(1, '\0');
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream cmdline(entry.path() / "cmdline");
    const std::string text((std::istreambuf_iterator<char>(cmdline)), {});
    if (text.find(wanted) == std::string::npos || text.find("server") == std::string::npos) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name in parentheses: utime and stime are the 12th and 13th.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i) {
      if (i >= 12) ticks += std::atof(field.c_str());
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return 0;
}

struct Run {
  int exit_code = -1;
  double seconds = 0;
  double cpu_seconds = 0;  // the installer's user and system time
  double peak_rss_mib = 0;
};

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This process's CPU time so far: the simulated displays and the package server.
double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return cpu_seconds(usage);
}

// Runs the installer to its end with its output in `log`, timing it and watching its memory.
Run run_installer(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Run result;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    die("cannot start " + args[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::atomic<bool> ended{false};
  std::thread watcher([&] {
    const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
    while (!ended) {
      result.peak_rss_mib = std::max(result.peak_rss_mib, vm_hwm_mib(status_file));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.cpu_seconds = cpu_seconds(usage);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ended = true;
  watcher.join();
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

constexpr std::uint64_t kBusBytesPerSecond = 35'000'000;
constexpr std::uint32_t kInstallMsPerMib = 20;
constexpr const char* kHotspotPassword = "bench-hotspot-1";

// The packages a display receives, at realistic sizes; each keeps the descriptor of the test
// package tree's file it replaces.
struct BenchPackage {
  const char* path;  // under the package tree
  std::uint64_t size;
};
constexpr BenchPackage kPackages[] = {
    {"android/webview/v121/trichrome.apk", std::uint64_t{32} << 20},
    {"android/webview/v121/webview.apk", std::uint64_t{16} << 20},
    {"epaper/android/v2.2.0/velmora-epaper.apk", std::uint64_t{8} << 20},
};

// N fresh displays on one hub attached to the server for one run, detached again when it ends.
class Displays {
 public:
  Displays(devicesim::RealAdbServer& server, int count, int run) : server_(server) {
    for (int i = 0; i < count; ++i) {
      devicesim::DeviceSpec spec;
      char serial[32];
      std::snprintf(serial, sizeof serial, "VLMB%02d%02d", run % 100, i);
      spec.serial = serial;
      spec.link = devicesim::LinkSpec{"hub", kBusBytesPerSecond, kInstallMsPerMib};
      devicesim::Scenario scenario;
      scenario.devices = {spec};
      sims_.push_back(std::make_unique<devicesim::Simulator>(scenario));
      transports_.push_back(std::make_unique<devicesim::DeviceTransportServer>(*sims_.back()));
      auto attached = server_.attach(transports_.back()->port());
      if (!attached) die("cannot attach a display: " + attached.error());
      serials_.push_back(*attached);
    }
  }
  ~Displays() {
    for (const std::string& serial : serials_) server_.adb({"disconnect", serial});
    for (const std::string& serial : serials_) server_.wait_for_state(serial, "absent");
  }

  // What is missing on the displays that were not provisioned as the answers ask, one per line;
  // empty when every display was.
  std::string unprovisioned() const {
    std::string missing;
    for (const auto& sim : sims_) {
      devicesim::DeviceModel& device = sim->device();
      std::string what;
      const auto app = device.package("io.velmora.epaper");
      if (!app || app->version_name != "2.2.0") what += " app";
      const auto webview = device.package("com.google.android.webview");
      if (!webview || !webview->version_name.starts_with("121.")) what += " webview";
      if (!device.device_owner()) what += " device-owner";
      if (device.hotspot().first != "wall-" + device.serial() ||
          device.hotspot().second != kHotspotPassword)
        what += " hotspot";
      if (!what.empty()) missing += device.serial() + ":" + what + "\n";
    }
    return missing;
  }

 private:
  devicesim::RealAdbServer& server_;
  std::vector<std::unique_ptr<devicesim::Simulator>> sims_;
  std::vector<std::unique_ptr<devicesim::DeviceTransportServer>> transports_;
  std::vector<std::string> serials_;
};

// N fresh displays split over `hubs` hubs of kBusBytesPerSecond each, behind the simulated
// display's own front end, which lists each at its hub's port; the server stops when it ends.
class HubDisplays {
 public:
  HubDisplays(int count, int hubs, int run) {
    devicesim::Scenario scenario;
    scenario.devices.clear();
    for (int i = 0; i < count; ++i) {
      devicesim::DeviceSpec spec;
      char serial[32];
      std::snprintf(serial, sizeof serial, "VLMH%02d%02d", run % 100, i);
      spec.serial = serial;
      spec.link =
          devicesim::LinkSpec{"bench-hub-" + std::to_string(run) + "-" + std::to_string(i % hubs),
                              kBusBytesPerSecond, kInstallMsPerMib};
      scenario.devices.push_back(spec);
    }
    sim_ = std::make_unique<devicesim::Simulator>(scenario);
    server_ = std::make_unique<devicesim::HostServer>(*sim_);
    if (server_->port() == 0) die("simulated ADB server: " + server_->error());
  }

  std::uint16_t port() const { return server_->port(); }
  devicesim::TransferPeaks peaks() const { return sim_->transfer_peaks(); }

  // As Displays::unprovisioned.
  std::string unprovisioned() const {
    std::string missing;
    for (const auto& device : sim_->devices()) {
      devicesim::DeviceModel& model = device->model();
      std::string what;
      const auto app = model.package("io.velmora.epaper");
      if (!app || app->version_name != "2.2.0") what += " app";
      const auto webview = model.package("com.google.android.webview");
      if (!webview || !webview->version_name.starts_with("121.")) what += " webview";
      if (!model.device_owner()) what += " device-owner";
      if (model.hotspot().first != "wall-" + model.serial() ||
          model.hotspot().second != kHotspotPassword)
        what += " hotspot";
      if (!what.empty()) missing += model.serial() + ":" + what + "\n";
    }
    return missing;
  }

 private:
  std::unique_ptr<devicesim::Simulator> sim_;
  std::unique_ptr<devicesim::HostServer> server_;
};

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + "/" + five;
}

std::vector<int> counts_from(const char* text) {
  std::vector<int> counts;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (std::atoi(item.c_str()) > 0) counts.push_back(std::atoi(item.c_str()));
  }
  if (counts.empty() || counts.front() != 1) counts.insert(counts.begin(), 1);
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::vector<int> counts = counts_from(argc > 2 ? argv[2] : "1,4,8,16");
  const fs::path installer = FLEET_INSTALLER;
  char folder_template[] = "/tmp/velmora-bench-fleet.XXXXXX";
  if (!::mkdtemp(folder_template)) die("cannot make a temporary folder");
  const fs::path work = folder_template;
  fs::copy(FLEET_PACKAGE_TREE, work / "packages", fs::copy_options::recursive);
  std::uint64_t bytes_per_display = 0;
  std::uint64_t webview_bytes = 0;  // the files every display's sequence pushes first
  for (const BenchPackage& package : kPackages) {
    const fs::path file = work / "packages" / package.path;
    std::ifstream in(file, std::ios::binary);
    const std::string descriptor((std::istreambuf_iterator<char>(in)), {});
    in.close();
    if (auto error = devicesim::write_package_zip(file, descriptor, package.size,
                                                  bytes_per_display + package.size))
      die(*error);
    bytes_per_display += fs::file_size(file);
    if (std::string_view(package.path).starts_with("android/webview/")) {
      webview_bytes += fs::file_size(file);
    }
  }
  fs::create_directories(work / "certs");
  {
    std::ofstream answers(work / "answers.json");
    answers << R"({"mode": "standalone", "name": "wall-{serial}", "hotspot": {"password": ")"
            << kHotspotPassword << R"("}, "bootLogo": "minimal"})";
  }

  devicesim::RealAdbServer server;
  if (!server.ok()) die("real ADB server: " + server.error());
  pkgserver::PackageServer packages({work / "packages", work / "certs", 0});

  // One installer run against the ADB server on `adb_port`, checked by `unprovisioned`.
  int run_number = 0;
  auto timed_run = [&](std::uint16_t adb_port, const std::function<std::string()>& unprovisioned,
                       Run& run) {
    const fs::path temp = work / ("tmp" + std::to_string(run_number));
    fs::create_directories(temp);
    std::vector<std::string> env = {
        "ANDROID_ADB_SERVER_PORT=" + std::to_string(adb_port),
        "VELMORA_PACKAGE_SERVER=" + packages.base_url(),
        "VELMORA_EXTRA_CA_FILE=" + packages.ca_file().string(),
        "TMPDIR=" + temp.string(),
        "HOME=" + (work / "home").string(),
        "PATH=/usr/bin:/bin",
    };
    const fs::path log = work / ("run" + std::to_string(run_number) + ".log");
    run = run_installer({installer.string(), "--answers", (work / "answers.json").string(), "--all",
                         "--record", (work / "record.jsonl").string()},
                        env, log);
    if (run.exit_code != 0) {
      die("the installer ended with status " + std::to_string(run.exit_code) + " (" + log.string() +
          ")");
    }
    if (const std::string missing = unprovisioned(); !missing.empty()) {
      die("displays not provisioned (" + log.string() + "):\n" + missing);
    }
    fs::remove_all(temp);
  };

  std::map<int, std::vector<double>> seconds;
  std::map<int, double> peak_rss;
  std::size_t most_fetches = 0;
  for (const int count : counts) {
    for (int r = 0; r < runs; ++r) {
      ++run_number;
      Displays displays(server, count, run_number);
      const std::size_t before = packages.requests().size();
      const double own_before = own_cpu_seconds();
      const double adb_before = adb_server_cpu_seconds(server.port());
      const std::string load_before = load_average();
      Run run;
      timed_run(
          server.port(), [&] { return displays.unprovisioned(); }, run);
      std::map<std::string, std::size_t> fetches;
      const auto requests = packages.requests();
      for (std::size_t i = before; i < requests.size(); ++i) {
        if (requests[i].ends_with(".apk")) ++fetches[requests[i]];
      }
      const double per_display = 1.0 / count;
      std::string line = "N=" + std::to_string(count) + " run " + std::to_string(r + 1) + ": " +
                         fixed(run.seconds) + " s, CPU per display: installer " +
                         fixed(run.cpu_seconds * per_display) + " s, ADB server " +
                         fixed((adb_server_cpu_seconds(server.port()) - adb_before) * per_display) +
                         " s, displays and package server " +
                         fixed((own_cpu_seconds() - own_before) * per_display) + " s; peak RSS " +
                         fixed(run.peak_rss_mib, 1) + " MiB; load " + load_before + " -> " +
                         load_average() + "; fetches:";
      for (const auto& [path, times] : fetches) {
        line += " " + path.substr(path.rfind('/') + 1) + "=" + std::to_string(times);
        most_fetches = std::max(most_fetches, times);
      }
      write(Stream::Out, line + "\n");
      seconds[count].push_back(run.seconds);
      peak_rss[count] = std::max(peak_rss[count], run.peak_rss_mib);
    }
  }

  // The hubs: the largest N on one hub and on two, and one display alone, in turns.
  const int hub_count = counts.back();
  std::map<int, std::vector<double>> hub_seconds;  // by hubs; 0: one display alone
  for (int r = 0; r < runs; ++r) {
    for (const auto& [count, hubs] :
         {std::pair{1, 0}, std::pair{hub_count, 1}, std::pair{hub_count, 2}}) {
      ++run_number;
      HubDisplays displays(count, std::max(hubs, 1), run_number);
      const std::string load_before = load_average();
      Run run;
      timed_run(
          displays.port(), [&] { return displays.unprovisioned(); }, run);
      const devicesim::TransferPeaks peaks = displays.peaks();
      write(Stream::Out, "N=" + std::to_string(count) + " on " + std::to_string(std::max(hubs, 1)) +
                             " hub(s) run " + std::to_string(r + 1) + ": " + fixed(run.seconds) +
                             " s; package transfers at once: " + std::to_string(peaks.transfers) +
                             " (at most " + std::to_string(peaks.per_link) + " per hub, " +
                             std::to_string(peaks.links) + " hub(s) at once); load " + load_before +
                             " -> " + load_average() + "\n");
      hub_seconds[hubs].push_back(run.seconds);
    }
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);

  const double alone = median(seconds[1]);
  const double bus_seconds = static_cast<double>(bytes_per_display) / kBusBytesPerSecond;
  write(Stream::Out, "bytes per display " + std::to_string(bytes_per_display) + " over a " +
                         fixed(kBusBytesPerSecond / 1e6, 0) + " MB/s bus: " + fixed(bus_seconds) +
                         " s; one display alone " + fixed(alone) + " s\n");
  for (const int count : counts) {
    const double wall = median(seconds[count]);
    const double bound = std::max(count * bus_seconds, alone);
    write(Stream::Out, "N=" + std::to_string(count) + ": median " + fixed(wall) + " s, bound " +
                           fixed(bound) + " s, serial anchor " + fixed(count * alone) +
                           " s, peak RSS " + fixed(peak_rss[count], 1) + " MiB\n");
    write(Stream::Out,
          "fleet_bound_ratio_" + std::to_string(count) + "=" + fixed(wall / bound, 3) + "\n");
  }
  write(Stream::Out, "fleet_fetches_per_package=" + std::to_string(most_fetches) + "\n");
  write(Stream::Out, "fleet_peak_rss_mib=" + fixed(peak_rss[counts.back()], 1) + "\n");

  const double hub_alone = median(hub_seconds[0]);
  const double one_hub = median(hub_seconds[1]);
  const double two_hubs = median(hub_seconds[2]);
  // The tight bound of a hub carrying n displays, with the sequence's fixed order (the WebView
  // files first, the app after tethering): its bus carries the n displays' WebView files one
  // after another, and the display whose files pass last still has all its run alone holds
  // before them (identification, the downloads) and after them (their install, tethering, the
  // app), so alone + (n - 1) x WebView bytes / rate; nor less than all n displays' bytes. The
  // busier hub carries the odd display when N is odd.
  const double webview_seconds = static_cast<double>(webview_bytes) / kBusBytesPerSecond;
  auto tight_bound = [&](int n) {
    return std::max(hub_alone + (n - 1) * webview_seconds, n * bus_seconds);
  };
  const int busier = (hub_count + 1) / 2;
  const double busier_bound = tight_bound(busier);
  write(Stream::Out,
        "hubs, N=" + std::to_string(hub_count) + ": one display alone " + fixed(hub_alone) +
            " s, one hub " + fixed(one_hub) + " s (tight bound " + fixed(tight_bound(hub_count)) +
            " s, ratio " + fixed(one_hub / tight_bound(hub_count), 3) + "), two hubs " +
            fixed(two_hubs) + " s (the busier hub's tight bound " + fixed(busier_bound) +
            " s; its bytes alone " + fixed(busier * bus_seconds) + " s)\n");
  write(Stream::Out,
        "two_hub_speedup_" + std::to_string(hub_count) + "=" + fixed(one_hub / two_hubs, 3) + "\n");
  write(Stream::Out, "two_hub_bound_ratio_" + std::to_string(hub_count) + "=" +
                         fixed(two_hubs / busier_bound, 3) + "\n");
  return 0;
}

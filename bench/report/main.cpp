// The report mode over a large record: a 200,000-line install record (about 350 MB) made from a
// few real record lines (a full installation, a failed task, an unsupported display, a display
// left alone by a maintenance run), with every line its own serial and time, then
// `velmora-installer --report RECORD` (the summary alone, and with --csv, --html and --junit)
// against `jq -c 'select(.result == "failed")' RECORD`, the way a record is read without the
// report, over the same file from the page cache.
//   velmora-bench-report [runs (default 3)] [lines (default 200000)]
// Prints the medians, then report_vs_jq_ratio= (jq's time / the report's; target at least 5)
// and report_peak_rss_mib= (the summary run's; target at most 32 whatever the record's size).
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
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "record/line_writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmora::platform::Stream;
using velmora::platform::write;
using velmora::record::InstallRecord;
using velmora::record::PackageOrigin;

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
double vm_hwm_mib(const std::string& status_file) {
  std::ifstream in(status_file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_rss_mib = 0;
};

// Runs `args` (searched in PATH) to its end with standard output discarded, timing it and
// watching its memory.
Run run(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Run result;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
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
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ended = true;
  watcher.join();
  result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(args[0] + " failed");
  return result;
}

// A provisioned display's record as a station writes it: the whole task list.
InstallRecord installed_record() {
  InstallRecord record;
  record.installer_version = "0.1.0";
  record.host_os = "Linux 6.18.44 x86_64";
  record.device = {"", "rockchip", "BDL4330QL/00", "11"};
  record.unattended = true;
  record.options.mode = velmora::args::InstallMode::LocalStandalone;
  record.options.hotspot = velmora::args::HotspotCredentials{"Lobby", "secret-password"};
  record.options.boot_logo = velmora::args::BootLogo{velmora::args::BootLogo::Kind::Minimal, ""};
  velmora::args::AppSettings settings;
  settings.name = "Lobby";
  settings.auto_shutdown = 12;
  record.options.app_settings = settings;
  record.app_package = "io.velmora.epaper";
  record.app = {std::nullopt, "2.2.0"};
  record.webview = {"110.0.5481.154", "121.0.6167.178"};
  record.packages =
      PackageOrigin{PackageOrigin::Kind::Server, "https://packages.velmora.io", "", ""};
  const char* tasks[] = {"Stopping Papyrix",
                         "Checking webview version",
                         "Updating trichrome",
                         "Setting default webview",
                         "Setting language settings",
                         "Setting time settings",
                         "Setting tethering configuration",
                         "Configuring boot logo",
                         "Configuring app settings",
                         "Configuring app mode",
                         "Checking app version",
                         "Updating app",
                         "Granting permissions",
                         "Setting app as device owner",
                         "Starting Epaper app"};
  std::uint64_t ms = 9;
  for (const char* task : tasks) record.tasks.push_back({task, "done", ms = ms * 7 % 3001, {}});
  return record;
}

// Writes `lines` record lines to `path`: mostly installations, some failed at a task, a few
// unsupported displays and maintenance runs that left a display alone. Returns the file's size.
std::uint64_t make_record(const fs::path& path, std::uint64_t lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const InstallRecord installed = installed_record();
  InstallRecord failed = installed;
  failed.tasks.resize(12);
  failed.tasks.back() = {"Updating app", "failed", 1200,
                         "ADB request failed - Failure [INSTALL_FAILED_INVALID_APK]"};
  failed.app.after.reset();
  failed.exit_status = 1;
  InstallRecord unsupported = installed;
  unsupported.device = {"", "samsung", "SM-T500", "12"};
  unsupported.tasks.clear();
  unsupported.packages.reset();
  unsupported.options = {};  // refused before any question
  unsupported.app = {};
  unsupported.webview = {};
  unsupported.error = "This device isn't supported for installation: samsung SM-T500 (v12)";
  unsupported.exit_status = 1;
  InstallRecord left_alone = installed;
  left_alone.update = true;
  left_alone.tasks.clear();
  left_alone.reason = "not provisioned: the app is not installed; run without --update first";
  left_alone.exit_status = 1;
  // Each with the end its fields mean, as a run would have written it.
  for (InstallRecord* record : {&failed, &unsupported, &left_alone}) {
    record->outcome = velmora::record::earlier_outcome(*record);
  }

  const std::uint64_t start = 1797379200;  // 2026-12-16T00:00:00Z
  std::string batch;
  for (std::uint64_t i = 0; i < lines; ++i) {
    const std::uint64_t kind = i % 100;
    InstallRecord record = kind < 7    ? failed
                           : kind < 9  ? unsupported
                           : kind < 10 ? left_alone
                                       : installed;
    char serial[32];
    std::snprintf(serial, sizeof serial, "VLM%09llu", static_cast<unsigned long long>(i));
    record.device.serial = serial;
    if (!record.update && record.options.app_settings) {
      // The names a station gives with "{serial}" in its answers.
      record.device_name = std::string("Lobby east wing, second floor ") + serial;
      record.options.app_settings->name = record.device_name;
      record.options.hotspot->ssid = record.device_name;
    }
    record.unix_seconds = start + i * 13;  // a busy hall: a display every 13 seconds
    batch += velmora::record::record_line(record);
    if (batch.size() > (1u << 20)) {
      out << batch;
      batch.clear();
    }
  }
  out << batch;
  out.close();
  if (!out) die("cannot write " + path.string());
  return fs::file_size(path);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::uint64_t lines = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200000;
  const fs::path folder =
      fs::temp_directory_path() / ("velmora-bench-report-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path record = folder / "installs.jsonl";
  const std::uint64_t bytes = make_record(record, lines);
  const double mb = static_cast<double>(bytes) / 1e6;
  write(Stream::Out, "record: " + std::to_string(lines) + " lines, " + fixed(mb, 1) + " MB\n");

  const std::string installer = REPORT_INSTALLER;
  const std::vector<std::string> summary = {installer, "--report", record.string()};
  const std::vector<std::string> files = {installer,
                                          "--report",
                                          record.string(),
                                          "--csv",
                                          (folder / "r.csv").string(),
                                          "--html",
                                          (folder / "r.html").string(),
                                          "--junit",
                                          (folder / "r.xml").string()};
  const std::vector<std::string> jq = {"jq", "-c", "select(.result == \"failed\")",
                                       record.string()};
  run(jq);  // the record into the page cache
  struct Series {
    const char* name;
    const std::vector<std::string>* args;
    std::vector<double> seconds, cpu;
    double peak = 0;
  };
  Series series[] = {{"report (summary)", &summary, {}, {}, 0},
                     {"report with --csv --html --junit", &files, {}, {}, 0},
                     {"jq -c 'select(.result == \"failed\")'", &jq, {}, {}, 0}};
  for (int i = 0; i < runs; ++i) {
    for (Series& s : series) {
      const Run r = run(*s.args);
      s.seconds.push_back(r.seconds);
      s.cpu.push_back(r.cpu_seconds);
      s.peak = std::max(s.peak, r.peak_rss_mib);
    }
  }
  for (const Series& s : series) {
    const double t = median(s.seconds);
    write(Stream::Out, std::string(s.name) + ": " + fixed(t) + " s (" + fixed(mb / t, 0) +
                           " MB/s), CPU " + fixed(median(s.cpu)) + " s, peak RSS " +
                           fixed(s.peak, 1) + " MiB\n");
  }
  write(Stream::Out, "output files: csv " + fixed(fs::file_size(folder / "r.csv") / 1e6, 1) +
                         " MB, html " + fixed(fs::file_size(folder / "r.html") / 1e6, 1) +
                         " MB, junit " + fixed(fs::file_size(folder / "r.xml") / 1e6, 1) + " MB\n");
  write(Stream::Out, "report_vs_jq_ratio=" +
                         fixed(median(series[2].seconds) / median(series[0].seconds)) + "\n");
  write(Stream::Out, "report_peak_rss_mib=" + fixed(series[0].peak, 1) + "\n");
  fs::remove_all(folder);
  return 0;
}

// How fast the record's reader reads a record file: a file of LINES lines (default 100,000;
// written once by record_line from a few kinds of real lines: installations that succeeded or
// failed, maintenance runs, displays left alone or never identified) read by RecordReader,
// against `jq -c 'select(.result == "failed")'` over the same file (what support does without a
// report) and against nlohmann-json's SAX parser with a handler that does nothing (the floor for
// any reader built on it), alternating, RUNS times each (default 3).
//   velmora-bench-record [lines] [runs]
// Prints each run, the medians (CPU seconds of user and system: the file is in the page cache,
// so reading is work, not waiting), the reader's MiB/s, the peak RSS of a process that only
// reads the file with it, and
// record_reader_vs_jq_ratio=X (jq's CPU time over the reader's) and
// record_reader_vs_nlohmann_sax_ratio=Y.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/line_writer.h"
#include "record/record_reader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmora::record::InstallRecord;

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "bench: %s\n", text.c_str());
  std::exit(1);
}

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A few kinds of real lines, each with its own serial.
InstallRecord kind_of_line(std::size_t n) {
  InstallRecord record;
  record.unix_seconds = 1797412345 + n * 37;
  record.installer_version = "0.1.0";
  record.host_os = "Linux 6.1.0-18-amd64 x86_64";
  record.device = {"VLM" + std::to_string(100000000 + n), "rockchip", "BDL4330QL/00", "11"};
  record.device_name = "Lobby display " + std::to_string(n);
  record.options.mode = velmora::args::InstallMode::LocalStandalone;
  record.options.hotspot = velmora::args::HotspotCredentials{"lobby-net", "s3cret-pass"};
  record.options.boot_logo = velmora::args::BootLogo{};
  record.options.app_settings = velmora::args::AppSettings{"Lobby", true, true, 20, 5};
  record.unattended = true;
  record.app_package = "io.velmora.epaper";
  record.app = {"2.1.0", "2.2.0"};
  record.webview = {"110.0.5481.154", "121.0.6167.178"};
  record.packages = velmora::record::PackageOrigin{
      velmora::record::PackageOrigin::Kind::Server, "https://packages.velmora.io", {}, {}};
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
  const std::size_t kind = n % 10;
  for (std::size_t i = 0; i < std::size(tasks); ++i) {
    const bool fails = kind == 3 && i == 11;
    record.tasks.push_back({tasks[i],
                            fails              ? "failed"
                            : (i + n) % 4 == 0 ? "skipped"
                                               : "done",
                            (n * 7919 + i * 104729) % 40000,
                            fails ? std::optional<std::string>(
                                        "AdbClient(RequestFailed(\"Failure [INSTALL_FAILED_INVALID_"
                                        "APK: Package couldn't be installed in /data/app/vmdl1234"
                                        ".tmp: Failed parse during installPackageLI]\"))")
                                  : std::nullopt});
    if (fails) break;
  }
  if (kind == 3) record.exit_status = 1;
  if (kind == 5) {  // a maintenance run
    record.update = true;
    record.address = "10.20.0.31:5555";
    record.tasks.resize(4);
  }
  if (kind == 7) {  // left alone
    record.update = true;
    record.tasks.clear();
    record.reason = "not provisioned yet (no device owner is set), run without --update";
    record.exit_status = 1;
  }
  if (kind == 9) {  // never identified
    record.device = {"127.0.0.1:" + std::to_string(30000 + n % 30000), "", "", ""};
    record.tasks.clear();
    record.packages.reset();
    record.error = "The device did not answer";
    record.exit_status = 1;
  }
  // The end each line's fields mean, as a run would have written it.
  record.outcome = velmora::record::earlier_outcome(record);
  return record;
}

struct Nothing {
  using Json = nlohmann::json;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
};

struct Run {
  double cpu = 0;
  std::size_t failed = 0;
};

Run read_with_reader(const fs::path& path) {
  const double start = cpu_seconds(RUSAGE_SELF);
  auto reader = velmora::record::open_record_file(path);
  if (!reader) die(reader.error().message());
  InstallRecord record;
  Run run;
  while (true) {
    const auto step = reader->next(record);
    if (!step) die(step.error().message());
    if (*step == velmora::record::RecordReader::Step::End) break;
    if (*step == velmora::record::RecordReader::Step::Problem) die(reader->problem().text());
    run.failed += record.outcome.kind == velmora::record::DisplayOutcome::Kind::Failed;
  }
  run.cpu = cpu_seconds(RUSAGE_SELF) - start;
  return run;
}

// Lines split the same way, each given to nlohmann-json's SAX parser.
Run read_with_nlohmann_sax(const fs::path& path) {
  const double start = cpu_seconds(RUSAGE_SELF);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) die("cannot open " + path.string());
  std::vector<char> buffer(std::size_t{1} << 20);
  std::size_t held = 0;
  Nothing nothing;
  Run run;
  while (true) {
    const std::size_t got = std::fread(buffer.data() + held, 1, buffer.size() - held, file);
    if (got == 0) break;
    held += got;
    std::size_t begin = 0;
    while (const void* found = std::memchr(buffer.data() + begin, '\n', held - begin)) {
      const char* first = buffer.data() + begin;
      const auto* end = static_cast<const char*>(found);
      if (!nlohmann::json::sax_parse(first, end, &nothing)) ++run.failed;
      begin = static_cast<std::size_t>(end - buffer.data()) + 1;
    }
    std::memmove(buffer.data(), buffer.data() + begin, held - begin);
    held -= begin;
  }
  std::fclose(file);
  run.cpu = cpu_seconds(RUSAGE_SELF) - start;
  return run;
}

Run read_with_jq(const fs::path& path) {
  const double start = cpu_seconds(RUSAGE_CHILDREN);
  const std::string command =
      "jq -c 'select(.result == \"failed\")' '" + path.string() + "' | wc -l";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) die("cannot run jq");
  char count[64] = {0};
  if (std::fgets(count, sizeof count, pipe) == nullptr) die("jq printed nothing");
  if (pclose(pipe) != 0) die("jq failed");
  Run run;
  run.failed = std::strtoull(count, nullptr, 10);
  run.cpu = cpu_seconds(RUSAGE_CHILDREN) - start;
  return run;
}

// The peak RSS in MiB of this program reading `path` with the reader alone, in a process of its
// own.
double reader_peak_rss_mib(const fs::path& path) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--read", path.string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    die("cannot start " + self);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    die("the reading process failed");
  }
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--read") {
    read_with_reader(argv[2]);
    return 0;
  }
  const std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (lines == 0 || runs <= 0) die("usage: velmora-bench-record [lines] [runs]");
  const bool have_jq = std::system("jq --version >/dev/null 2>&1") == 0;

  const fs::path path =
      fs::temp_directory_path() / ("velmora-bench-record-" + std::to_string(getpid()) + ".jsonl");
  {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t n = 0; n < lines; ++n) out << velmora::record::record_line(kind_of_line(n));
    if (!out) die("cannot write " + path.string());
  }
  const double mib = static_cast<double>(fs::file_size(path)) / (1 << 20);
  std::printf("record: %zu lines, %.1f MiB (%.0f bytes a line)\n", lines, mib,
              mib * (1 << 20) / static_cast<double>(lines));
  read_with_reader(path);  // into the page cache

  std::vector<double> ours, sax, jq;
  for (int run = 0; run < runs; ++run) {
    const Run reader = read_with_reader(path);
    const Run nlohmann = read_with_nlohmann_sax(path);
    ours.push_back(reader.cpu);
    sax.push_back(nlohmann.cpu);
    std::printf("run %d (load %.2f): reader %.3f s (%zu failed), nlohmann sax %.3f s", run + 1,
                load_average(), reader.cpu, reader.failed, nlohmann.cpu);
    if (have_jq) {
      const Run theirs = read_with_jq(path);
      if (theirs.failed != reader.failed) die("jq found another number of failed lines");
      jq.push_back(theirs.cpu);
      std::printf(", jq %.3f s", theirs.cpu);
    }
    std::printf("\n");
  }
  const double peak = reader_peak_rss_mib(path);
  fs::remove(path);

  const double reader = median(ours);
  std::printf("record_reader_s=%.3f\nrecord_reader_mib_s=%.0f\n", reader, mib / reader);
  std::printf("nlohmann_sax_s=%.3f\nrecord_reader_vs_nlohmann_sax_ratio=%.2f\n", median(sax),
              median(sax) / reader);
  if (have_jq) {
    std::printf("jq_s=%.3f\nrecord_reader_vs_jq_ratio=%.2f\n", median(jq), median(jq) / reader);
  } else {
    std::printf("jq: not installed, no ratio\n");
  }
  std::printf("record_reader_peak_rss_mib=%.1f\n", peak);
  return 0;
}

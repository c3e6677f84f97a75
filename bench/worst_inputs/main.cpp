// Whether the readers of bytes from outside (the package server, a station's record file, the ADB
// server) grow linearly on their worst inputs: each reads 1, 2 and 4 MiB of the input that costs
// it most per byte, and the time for 4 MiB over the time for 1 MiB must stay near 4 (a reader
// quadratic in its input gives 16), and a line of torn records must read at about the pace of
// whole record lines. The inputs:
//   package_files  ZIP64 ends chained back to back (record, locator, end record, again), the
//                  last byte cut so that the search for the end runs its whole window, read as
//                  a kept package file's end, a sidecar, a content-range and a partial record
//   record_whole   whole record lines as an installation writes them (the pace to keep)
//   record_torn    one record line of torn records, each cut where a value was to come, so that
//                  the next one reads as that value as deep as the nesting allows
//   record_lines   the same torn records, one to a line
//   device_list    a long device list of the plain and the long form
//   velmora-bench-worst-inputs [runs (default 5)]
// Prints each reader's median time and time per MiB at each size, <reader>_growth=X (4 MiB over
// 1 MiB) and record_torn_vs_whole=Y (torn over whole, per MiB at 4 MiB); exits 1 when a growth
// is above kMaxGrowth or Y above kMaxSlowdown.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adb/device_list.h"
#include "packages/resume.h"
#include "packages/sha256_sidecar.h"
#include "packages/zip_end.h"
#include "platform/byte_source.h"
#include "record/install_record.h"
#include "record/line_writer.h"
#include "record/record_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Linear is 4; a reader quadratic in its input gives 16. Noise on a shared machine has given up
// to 5.5 for a linear reader.
constexpr double kMaxGrowth = 8;
// A line of torn records against whole lines, per MiB: reading the rest of the line again after
// each record start made it about fifty times slower.
constexpr double kMaxSlowdown = 8;

std::string le(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// `unit` repeated to `size` bytes.
std::string repeated(const std::string& unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

// ZIP64 ends back to back, each locator pointing at its record, each end record deferring to
// it; the last one is cut short by a byte.
std::string zip64_chain(std::size_t size) {
  std::string file;
  while (file.size() + 98 <= size) {
    const std::uint64_t record_at = file.size();
    file += "PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(0, 8) +
            le(0, 8) + le(0, 8) + le(record_at, 8);
    file += "PK\x06\x07" + le(0, 4) + le(record_at, 8) + le(1, 4);
    file += "PK\x05\x06" + le(0xFFFF, 2) + le(0xFFFF, 2) + le(0xFFFF, 2) + le(0xFFFF, 2) +
            le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(0, 2);
  }
  file.pop_back();
  return std::string(size - file.size(), '\0') + file;
}

const std::string kOpenValue =
    R"({"time":"2026-12-16T09:12:25Z","serial":"T","options":{"hotspot":)";

std::string torn_line(std::size_t size) {
  return repeated(kOpenValue, size) + "\n";
}

std::string torn_lines(std::size_t size) {
  return repeated(kOpenValue + kOpenValue + "\n", size) + "\n";
}

std::string device_list(std::size_t size, bool long_form) {
  std::string list;
  for (std::size_t n = 1; list.size() < size; ++n) {
    list += "VLM" + std::to_string(100000000 + n) + (long_form ? "            " : "\t") + "device";
    if (long_form) {
      list += " usb:1-1." + std::to_string(n % 7) + " product:rk3566 model:BDL4330QL device:rk" +
              " transport_id:" + std::to_string(n);
    }
    list += "\n";
  }
  return list;
}

// Whole record lines as an installation writes them: the pace the torn ones are held to.
std::string whole_lines(std::size_t size) {
  velmora::record::InstallRecord record;
  record.unix_seconds = 1797412345;
  record.installer_version = "0.1.0";
  record.device = {"VLM100000001", "rockchip", "BDL4330QL/00", "11"};
  record.device_name = "Lobby";
  record.options.hotspot = velmora::args::HotspotCredentials{"lobby-net", ""};
  record.options.app_settings = velmora::args::AppSettings{"Lobby", true, true, 20, 5};
  record.app_package = "io.velmora.epaper";
  record.app = {"2.1.0", "2.2.0"};
  record.webview = {"110.0.5481.154", "121.0.6167.178"};
  for (int i = 0; i < 15; ++i) {
    record.tasks.push_back({"Task " + std::to_string(i), "done", 1200u + i, std::nullopt});
  }
  return repeated(velmora::record::record_line(record), size);
}

std::size_t read_records(const std::string& file) {
  velmora::record::RecordReader reader(std::make_unique<velmora::platform::MemorySource>(file), "f",
                                       std::size_t{8} << 20);
  velmora::record::InstallRecord record;
  std::size_t steps = 0;
  while (true) {
    const auto step = reader.next(record);
    if (!step || *step == velmora::record::RecordReader::Step::End) break;
    ++steps;
  }
  return steps;
}

std::size_t read_package_files(const std::string& file) {
  using namespace velmora::packages;
  const std::string_view tail = std::string_view(file).substr(file.size() - kZipEndWindow);
  std::size_t found = check_zip_end(tail, file.size()) == ZipEnd::Sound;
  found += check_zip_end(file, file.size()) == ZipEnd::Sound;
  found += parse_sha256_sidecar(file).has_value();
  found += parse_content_range(file).has_value();
  found += parse_partial_record(file).has_value();
  return found;
}

struct Reader {
  const char* name;
  std::function<std::string(std::size_t)> input;
  std::function<std::size_t(const std::string&)> read;
};

// The median of `runs` timings of `read` on `input`, each repeated until it takes 50 ms.
double seconds_per_read(const Reader& reader, const std::string& input, int runs) {
  std::vector<double> times;
  std::size_t sink = 0;
  for (int run = 0; run < runs; ++run) {
    std::size_t reads = 0;
    const auto start = Clock::now();
    double took = 0;
    do {
      sink += reader.read(input);
      ++reads;
      took = std::chrono::duration<double>(Clock::now() - start).count();
    } while (took < 0.05);
    times.push_back(took / static_cast<double>(reads));
  }
  if (sink == 0xFFFFFFFF) std::printf(" ");
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // Freed memory stays with the process: else a reader's result of a few MiB is mapped afresh,
  // and faulted in page by page, on every read, and the page faults (slow in a virtual machine)
  // swamp the reading from 2 MiB on.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const Reader readers[] = {
      {"package_files", zip64_chain, read_package_files},
      {"record_whole", whole_lines, read_records},
      {"record_torn", torn_line, read_records},
      {"record_lines", torn_lines, read_records},
      {"device_list", [](std::size_t size) { return device_list(size, false); },
       [](const std::string& list) {
         const auto entries = velmora::adb::parse_device_list(list);
         return entries ? entries->size() : 0;
       }},
      {"device_list_long", [](std::size_t size) { return device_list(size, true); },
       [](const std::string& list) {
         const auto entries = velmora::adb::parse_long_device_list(list);
         return entries ? entries->size() : 0;
       }},
  };
  bool linear = true;
  double whole_per_mib = 0;
  for (const Reader& reader : readers) {
    double seconds[3] = {};
    std::printf("%s:", reader.name);
    for (int i = 0; i < 3; ++i) {
      const std::size_t mib = std::size_t{1} << i;
      seconds[i] = seconds_per_read(reader, reader.input(mib << 20), runs);
      std::printf(" %zu MiB %.1f us (%.1f us/MiB)", mib, seconds[i] * 1e6,
                  seconds[i] * 1e6 / static_cast<double>(mib));
    }
    const double growth = seconds[2] / seconds[0];
    std::printf("\n%s_growth=%.2f\n", reader.name, growth);
    linear = linear && growth <= kMaxGrowth;
    // Torn records are read at about the pace of whole ones, not once per record start.
    const double per_mib = seconds[2] / 4;
    if (std::string_view(reader.name) == "record_whole") whole_per_mib = per_mib;
    if (std::string_view(reader.name) == "record_torn") {
      const double slowdown = per_mib / whole_per_mib;
      std::printf("record_torn_vs_whole=%.2f\n", slowdown);
      linear = linear && slowdown <= kMaxSlowdown;
    }
  }
  if (linear) {
    std::printf("all linear\n");
  } else {
    std::printf("NOT LINEAR: a growth is above %.0f\n", kMaxGrowth);
  }
  return linear ? 0 : 1;
}

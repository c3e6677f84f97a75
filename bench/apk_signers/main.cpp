// Reading the signers of a large APK: apk_file_signatures (open, positional reads at the end,
// parse, certificate digests) on an APK of 100 MiB signed with v2 and v3 blocks by an RSA 2048
// key, the file in the page cache; beside it, the signing block's parse alone and, once, the
// SHA-256 of the whole file (what checking it against its sidecar costs).
//   velmora-bench-apk-signers [runs (default 2000)] [size in MiB (default 100)]
// Prints the reads one call makes and the bytes they read, then the median and best time of a
// call and of the parse, in microseconds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apk_signer.h"
#include "packages/apk_signers.h"
#include "packages/apk_signers_file.h"
#include "packages/cached_file.h"
#include "platform/byte_source.h"
#include "test_zip.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "bench: %s\n", text.c_str());
  std::exit(1);
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const std::size_t mib =
      argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 100;

  const auto key = apksign::TestKey::generate(apksign::KeyKind::Rsa2048, "Velmora bench");
  const apksign::SignedApk apk =
      apksign::sign_apk(apksign::make_zip(apksign::sample_entries(mib << 20)),
                        {{apksign::Scheme::V2, {{&key}}}, {apksign::Scheme::V3, {{&key}}}});
  const fs::path path = fs::temp_directory_path() /
                        ("velmora-bench-apk-signers-" + std::to_string(::getpid()) + ".apk");
  apksign::write_file(path, apk.bytes);
  std::printf("APK: %zu bytes, signing block %zu bytes\n", apk.bytes.size(), apk.block_size);

  // What one call reads.
  {
    auto source = platform::open_file_source(path);
    if (!source) die(source.error().message());
    std::size_t reads = 0, bytes = 0;
    const auto signatures = packages::read_apk_signatures(
        source->size(),
        [&](std::uint64_t offset, std::size_t size) -> platform::IoResult<std::string> {
          std::string buffer(size, '\0');
          auto count = source->read_at(offset, buffer.data(), size);
          if (!count) return tl::unexpected(count.error());
          buffer.resize(*count);
          ++reads;
          bytes += *count;
          return buffer;
        });
    if (!signatures || !*signatures || (*signatures)->signers.size() != 2) die("signers not read");
    std::printf("reads per call: %zu, bytes read: %zu\n", reads, bytes);
  }

  std::vector<double> calls, parses;
  const std::string block = apk.bytes.substr(apk.block_at, apk.block_size);
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    const auto signatures = packages::apk_file_signatures(path);
    calls.push_back(micros_since(start));
    if (!signatures || !*signatures) die("signers not read");
    start = Clock::now();
    const auto signers = packages::parse_signing_block(block);
    parses.push_back(micros_since(start));
    if (!signers || signers->signers.size() != 2) die("block not parsed");
  }
  std::printf("apk_file_signatures: median %.1f us, best %.1f us (%d runs)\n", median(calls),
              *std::min_element(calls.begin(), calls.end()), runs);
  std::printf("parse_signing_block: median %.2f us, best %.2f us\n", median(parses),
              *std::min_element(parses.begin(), parses.end()));

  auto source = platform::open_file_source(path);
  if (!source) die(source.error().message());
  const auto start = Clock::now();
  if (!packages::file_sha256(*source)) die("cannot hash the file");
  std::printf("SHA-256 of the whole file, for scale: %.1f ms\n", micros_since(start) / 1000);
  fs::remove(path);
  return 0;
}

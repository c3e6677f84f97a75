// What the package server and the download folder hand back about package files: the SHA-256
// sidecar, a kept file's ZIP end, a 206 response's content-range and the record kept beside a
// partial download.
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "packages/resume.h"
#include "packages/sha256_sidecar.h"
#include "packages/zip_end.h"
#include "platform/sha256.h"

using namespace velmora;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  // A digest read from a sidecar is written in it, in either case.
  if (const auto digest = packages::parse_sha256_sidecar(text)) {
    VELMORA_FUZZ_CHECK(lower(text).find(platform::sha256_hex(*digest)) != std::string::npos);
  }

  // The input as a whole file and as the tail of a larger one.
  const std::string_view tail = text.size() > packages::kZipEndWindow
                                    ? text.substr(text.size() - packages::kZipEndWindow)
                                    : text;
  (void)packages::check_zip_end(tail, text.size());
  (void)packages::check_zip_end(tail, static_cast<std::uint64_t>(text.size()) + 0x10000);

  if (const auto range = packages::parse_content_range(text)) {
    VELMORA_FUZZ_CHECK(range->first <= range->last && range->last < range->total);
  }

  // A record read, written and read again is the same record.
  if (const auto record = packages::parse_partial_record(text)) {
    const auto again = packages::parse_partial_record(packages::format_partial_record(*record));
    VELMORA_FUZZ_CHECK(again && again->url == record->url && again->validator == record->validator);
  }
  return 0;
}

// What the package server and the download folder hand back about package files: the SHA-256
// sidecar, a kept file's ZIP end, a 206 response's content-range and the record kept beside a
// partial download.
#include <algorithm>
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

// Bytes of the input taken as the figures of a ZIP64 end.
constexpr std::size_t kZip64Figures = 52 + 16;

// The input's first kZip64Figures bytes as the figures of a ZIP64 record (after its signature)
// and of its locator, the rest of the input laid before them, and an end record deferring to
// both after them. Random bytes seldom spell three signatures in their places, so the raw input
// alone rarely reaches the ZIP64 reads; this way every input does.
std::string zip64_end(std::string_view text) {
  std::string figures(text.substr(0, kZip64Figures));
  figures.resize(kZip64Figures, '\0');
  std::string file(text.substr(std::min(text.size(), kZip64Figures)));
  file += "PK\x06\x06" + figures.substr(0, 52) + "PK\x06\x07" + figures.substr(52);
  file +=
      std::string("PK\x05\x06\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 20);
  file += std::string(2, '\0');
  return file;
}

// Checks a file of `file_size` bytes ending with `tail` as both readers of its end see it: a
// directory found lies inside the file, before the end record, and can hold its entries.
void check_end(std::string_view tail, std::uint64_t file_size) {
  const auto end = packages::check_zip_end(tail, file_size);
  const auto directory = packages::locate_zip_directory(tail, file_size);
  VELMORA_FUZZ_CHECK(directory ? end == packages::ZipEnd::Sound : end == directory.error());
  if (!directory) return;
  VELMORA_FUZZ_CHECK(directory->end_record <= file_size - 22);
  VELMORA_FUZZ_CHECK(directory->offset <= directory->end_record);
  VELMORA_FUZZ_CHECK(directory->size <= directory->end_record - directory->offset);
  VELMORA_FUZZ_CHECK(directory->entries <= directory->size / 46);
  VELMORA_FUZZ_CHECK(directory->end_record >= file_size - tail.size());
}

// The file as a whole, and as the tail of larger ones, up to the largest size there is.
void check_ends(std::string_view file) {
  const std::string_view tail = file.size() > packages::kZipEndWindow
                                    ? file.substr(file.size() - packages::kZipEndWindow)
                                    : file;
  const std::uint64_t size = file.size();
  for (const std::uint64_t more : {std::uint64_t{0}, std::uint64_t{0x10000}, ~size}) {
    check_end(tail, size + more);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  // A digest read from a sidecar is written in it, in either case.
  if (const auto digest = packages::parse_sha256_sidecar(text)) {
    VELMORA_FUZZ_CHECK(lower(text).find(platform::sha256_hex(*digest)) != std::string::npos);
  }

  // The input as a file's end, and its first bytes as the figures of a ZIP64 end.
  check_ends(text);
  check_ends(zip64_end(text));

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

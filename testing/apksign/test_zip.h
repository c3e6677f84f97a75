// Small ZIP archives in memory, laid out as an APK is (stored entries, correct CRCs), to sign
// and to damage in tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace apksign {

struct ZipEntry {
  std::string name, data;
};

// A ZIP archive of `entries`, stored uncompressed, with `comment` after its end record.
std::string make_zip(const std::vector<ZipEntry>& entries, std::string_view comment = "");

// The entries of a small test APK: a manifest, code and a resource, about `size` bytes in all.
std::vector<ZipEntry> sample_entries(std::size_t size = 4096);

}  // namespace apksign

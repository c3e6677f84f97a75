// Structural check of a ZIP archive's end (an APK is a ZIP archive): the end-of-central-directory
// record must be there and agree with the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

namespace velmora::packages {

// The most bytes from the end of a file that check_zip_end reads: the ZIP64 end record and its
// locator, the end record and the longest archive comment.
inline constexpr std::size_t kZipEndWindow = 56 + 20 + 22 + 0xFFFF;

enum class ZipEnd {
  Sound,         // the end record is present and consistent with the file's size
  Missing,       // no end record where one must be: the file is cut short or not a ZIP archive
  Inconsistent,  // an end record whose central directory does not end where the record starts
};

// Examines a file of `file_size` bytes from `tail`, its last min(file_size, kZipEndWindow)
// bytes. The end record must close the file exactly (its comment running to the last byte); its
// central directory (ZIP64 sizes where the record defers to them) must end right where the
// record (or the ZIP64 record) begins, lie on one disk and hold the entries it counts.
ZipEnd check_zip_end(std::string_view tail, std::uint64_t file_size);

// Where a sound archive's central directory lies, as its end record says.
struct ZipDirectory {
  std::uint64_t offset = 0;      // the directory's first byte, from the start of the file
  std::uint64_t size = 0;        // its length: it ends where the (ZIP64) end record starts
  std::uint64_t entries = 0;     // the entries it holds
  std::uint64_t end_record = 0;  // where the end record starts
  // The end record defers to a ZIP64 end record, or a ZIP64 locator lies right before it.
  bool zip64 = false;
};

// The central directory of the file check_zip_end examines, under the same checks; fails with
// Missing or Inconsistent as check_zip_end would return them.
tl::expected<ZipDirectory, ZipEnd> locate_zip_directory(std::string_view tail,
                                                        std::uint64_t file_size);

}  // namespace velmora::packages

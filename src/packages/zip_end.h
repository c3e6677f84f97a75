// Structural check of a ZIP archive's end (an APK is a ZIP archive): the end-of-central-directory
// record must be there and agree with the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

}  // namespace velmora::packages

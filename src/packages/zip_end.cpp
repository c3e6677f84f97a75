#include "packages/zip_end.h"

#include <optional>

namespace velmora::packages {
namespace {

constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kZip64Locator = 20;
constexpr std::size_t kZip64Record = 56;
// The smallest central directory entry: the fixed part with empty name, extra and comment.
constexpr std::uint64_t kMinCentralEntry = 46;

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

bool has_signature(std::string_view bytes, std::size_t at, char third, char fourth) {
  return bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == third &&
         bytes[at + 3] == fourth;
}

struct Directory {
  std::uint64_t disk, directory_disk, entries_here, entries, size, offset;
  std::uint64_t ends_at;  // where the central directory must end
};

// The ZIP64 figures of the end record at `record` (relative to `tail`), from the locator right
// before it and the ZIP64 record right before that; nullopt when they are not where they belong.
std::optional<Directory> zip64_directory(std::string_view tail, std::uint64_t base,
                                         std::size_t record) {
  if (record < kZip64Locator + kZip64Record) return std::nullopt;
  const std::size_t locator = record - kZip64Locator;
  if (!has_signature(tail, locator, '\x06', '\x07')) return std::nullopt;
  const std::uint64_t zip64_at = little_endian(tail, locator + 8, 8);
  // Offsets come from the file: each is compared with the room left, never added to, so that
  // one near 2^64 cannot wrap past the check.
  if (zip64_at < base || zip64_at - base > locator - kZip64Record) return std::nullopt;
  const auto at = static_cast<std::size_t>(zip64_at - base);
  // The record's own size field counts what follows its first 12 bytes.
  if (!has_signature(tail, at, '\x06', '\x06') ||
      little_endian(tail, at + 4, 8) != locator - at - 12) {
    return std::nullopt;
  }
  return Directory{little_endian(tail, at + 16, 4),
                   little_endian(tail, at + 20, 4),
                   little_endian(tail, at + 24, 8),
                   little_endian(tail, at + 32, 8),
                   little_endian(tail, at + 40, 8),
                   little_endian(tail, at + 48, 8),
                   zip64_at};
}

}  // namespace

tl::expected<ZipDirectory, ZipEnd> locate_zip_directory(std::string_view tail,
                                                        std::uint64_t file_size) {
  const auto missing = tl::unexpected(ZipEnd::Missing);
  const auto inconsistent = tl::unexpected(ZipEnd::Inconsistent);
  if (tail.size() < kEndRecord || tail.size() > file_size) return missing;
  const std::uint64_t base = file_size - tail.size();
  // The last signature whose comment runs exactly to the end of the file.
  std::optional<std::size_t> record;
  const std::size_t lowest =
      tail.size() - kEndRecord > 0xFFFF ? tail.size() - kEndRecord - 0xFFFF : 0;
  for (std::size_t at = tail.size() - kEndRecord + 1; at-- > lowest;) {
    if (has_signature(tail, at, '\x05', '\x06') &&
        little_endian(tail, at + 20, 2) == tail.size() - at - kEndRecord) {
      record = at;
      break;
    }
  }
  if (!record) return missing;
  const std::size_t at = *record;
  Directory directory{little_endian(tail, at + 4, 2),
                      little_endian(tail, at + 6, 2),
                      little_endian(tail, at + 8, 2),
                      little_endian(tail, at + 10, 2),
                      little_endian(tail, at + 12, 4),
                      little_endian(tail, at + 16, 4),
                      base + at};
  const bool defers = directory.disk == 0xFFFF || directory.directory_disk == 0xFFFF ||
                      directory.entries_here == 0xFFFF || directory.entries == 0xFFFF ||
                      directory.size == 0xFFFFFFFF || directory.offset == 0xFFFFFFFF;
  if (defers) {
    const auto zip64 = zip64_directory(tail, base, at);
    if (!zip64) return inconsistent;
    directory = *zip64;
  }
  if (directory.disk != 0 || directory.directory_disk != 0 ||
      directory.entries_here != directory.entries || directory.offset > directory.ends_at ||
      directory.ends_at - directory.offset != directory.size ||
      directory.size / kMinCentralEntry < directory.entries) {
    return inconsistent;
  }
  const bool locator =
      at >= kZip64Locator && has_signature(tail, at - kZip64Locator, '\x06', '\x07');
  return ZipDirectory{directory.offset, directory.size, directory.entries, base + at,
                      defers || locator};
}

ZipEnd check_zip_end(std::string_view tail, std::uint64_t file_size) {
  const auto directory = locate_zip_directory(tail, file_size);
  return directory ? ZipEnd::Sound : directory.error();
}

}  // namespace velmora::packages

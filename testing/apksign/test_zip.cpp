/*
 * Builds ZIP archives by growing two strings side by side: the entries with their local headers,
 * and the central directory that points back at them. The directory and the end record are
 * appended last, once their offset and sizes are known. The output depends on the arguments alone,
 * so equal calls give equal bytes.
 */
#include "test_zip.h"

#include <array>
#include <cstdint>

namespace apksign {
namespace {

// Least significant byte first: 0x0403 in 2 bytes appends 03 04. Bits above `width` bytes are
// dropped.
void put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// The CRC-32 that ZIP uses, one byte per table lookup; empty data gives 0.
std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : data) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ crc >> 8;
  return ~crc;
}

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries, std::string_view comment) {
  std::string archive, directory;
  for (const ZipEntry& entry : entries) {
    const std::uint64_t offset = archive.size();
    const std::uint32_t crc = crc32(entry.data);
    // The 24 bytes that a local header and a directory record share, in the same order; the sizes
    // match because nothing is compressed.
    std::string common;
    put(common, 0, 2);     // flags
    put(common, 0, 2);     // stored
    put(common, 0, 2);     // time
    put(common, 0x21, 2);  // date: 1980-01-01
    put(common, crc, 4);
    put(common, entry.data.size(), 4);
    put(common, entry.data.size(), 4);
    put(common, entry.name.size(), 2);
    put(common, 0, 2);  // extra
    archive += "PK\x03\x04";
    put(archive, 20, 2);
    archive += common + entry.name + entry.data;
    directory += "PK\x01\x02";
    put(directory, 20, 2);
    put(directory, 20, 2);
    directory += common;
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    put(directory, 0, 4);  // external attributes
    put(directory, offset, 4);
    directory += entry.name;
  }
  const std::uint64_t directory_at = archive.size();
  archive += directory;
  archive += "PK\x05\x06";
  put(archive, 0, 2);
  put(archive, 0, 2);
  put(archive, entries.size(), 2);
  put(archive, entries.size(), 2);
  put(archive, directory.size(), 4);
  put(archive, directory_at, 4);
  put(archive, comment.size(), 2);
  archive += comment;
  return archive;
}

std::vector<ZipEntry> sample_entries(std::size_t size) {
  // 512 bytes are set aside for the rest: 4096 gives 3584 bytes of code and a 4136-byte archive. A
  // size up to 512 leaves the code empty.
  std::string code(size > 512 ? size - 512 : 0, '\0');
  // A xorshift generator; its state must not start at 0, or it would stay there.
  std::uint32_t state = 2463534242u;
  for (char& c : code) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return {{"AndroidManifest.xml", std::string(200, 'm')},
          {"classes.dex", std::move(code)},
          {"res/raw/note.txt", "a resource"}};
}

}  // namespace apksign

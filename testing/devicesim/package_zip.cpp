#include "devicesim/package_zip.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include "devicesim/wire.h"

namespace devicesim {
namespace {

constexpr std::size_t kLocalHeader = 30;

void put(std::string& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
}

class Crc32 {
 public:
  Crc32() {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table_[n] = c;
    }
  }
  std::uint32_t operator()(std::string_view data, std::uint32_t crc = 0) const {
    crc = ~crc;
    for (const char c : data) crc = table_[(crc ^ static_cast<unsigned char>(c)) & 0xff] ^ crc >> 8;
    return ~crc;
  }

 private:
  std::array<std::uint32_t, 256> table_{};
};

struct Entry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

std::string local_header(const Entry& e) {
  std::string h = "PK\x03\x04";
  put(h, 20, 2);    // version needed
  put(h, 0, 2);     // flags
  put(h, 0, 2);     // stored
  put(h, 0, 2);     // time
  put(h, 0x21, 2);  // date: 1980-01-01
  put(h, e.crc, 4);
  put(h, e.size, 4);  // compressed
  put(h, e.size, 4);  // uncompressed
  put(h, static_cast<std::uint32_t>(e.name.size()), 2);
  put(h, 0, 2);
  return h + e.name;
}

std::string central_header(const Entry& e) {
  std::string h = "PK\x01\x02";
  put(h, 20, 2);
  put(h, 20, 2);
  put(h, 0, 2);
  put(h, 0, 2);
  put(h, 0, 2);
  put(h, 0x21, 2);
  put(h, e.crc, 4);
  put(h, e.size, 4);
  put(h, e.size, 4);
  put(h, static_cast<std::uint32_t>(e.name.size()), 2);
  put(h, 0, 2);  // extra
  put(h, 0, 2);  // comment
  put(h, 0, 2);  // disk
  put(h, 0, 2);  // internal attributes
  put(h, 0, 4);  // external attributes
  put(h, e.offset, 4);
  return h + e.name;
}

}  // namespace

bool looks_like_zip(std::string_view bytes) {
  return bytes.starts_with(std::string_view("PK\x03\x04", 4));
}

std::optional<std::string_view> zip_descriptor(std::string_view head) {
  if (head.size() < kLocalHeader || !looks_like_zip(head)) return std::nullopt;
  const std::uint32_t flags = read_le(head, 6, 2), method = read_le(head, 8, 2);
  const std::uint64_t size = read_le(head, 18, 4), name_length = read_le(head, 26, 2),
                      extra_length = read_le(head, 28, 2);
  if (flags & 0x8 || method != 0) return std::nullopt;
  if (head.substr(kLocalHeader, name_length) != kDescriptorEntry) return std::nullopt;
  const std::uint64_t data = kLocalHeader + name_length + extra_length;
  if (data + size > head.size()) return std::nullopt;
  return head.substr(data, size);
}

std::optional<std::string> write_package_zip(const std::filesystem::path& file,
                                             std::string_view descriptor, std::uint64_t size,
                                             std::uint64_t seed) {
  const Crc32 crc;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return "cannot write " + file.string();
  Entry first{std::string(kDescriptorEntry), crc(descriptor),
              static_cast<std::uint32_t>(descriptor.size()), 0};
  std::string bytes = local_header(first);
  bytes += descriptor;
  out << bytes;
  Entry filler{"res/filler.bin", 0, 0, static_cast<std::uint32_t>(bytes.size())};
  const std::uint64_t used = bytes.size() + kLocalHeader + filler.name.size() + 2 * 46 +
                             first.name.size() + filler.name.size() + 22;
  filler.size = static_cast<std::uint32_t>(size > used ? size - used : 0);
  // The filler is made twice (for its checksum, then to write it) rather than held in memory.
  std::vector<std::uint64_t> block(8192);
  auto fill = [&](auto&& take) {
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::uint64_t left = filler.size; left > 0;) {
      for (std::uint64_t& word : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state;
      }
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() * 8));
      take(std::string_view(reinterpret_cast<const char*>(block.data()), n));
      left -= n;
    }
  };
  fill([&](std::string_view piece) { filler.crc = crc(piece, filler.crc); });
  out << local_header(filler);
  fill([&](std::string_view piece) {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  });
  const std::uint32_t directory_at =
      filler.offset + static_cast<std::uint32_t>(kLocalHeader + filler.name.size()) + filler.size;
  const std::string directory = central_header(first) + central_header(filler);
  std::string end = "PK\x05\x06";
  put(end, 0, 2);
  put(end, 0, 2);
  put(end, 2, 2);
  put(end, 2, 2);
  put(end, static_cast<std::uint32_t>(directory.size()), 4);
  put(end, directory_at, 4);
  put(end, 0, 2);
  out << directory << end;
  out.close();
  if (!out) return "cannot write " + file.string();
  return std::nullopt;
}

}  // namespace devicesim

#include "pe_image.h"

#include <fstream>
#include <sstream>

namespace winetest {
namespace {

constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::uint32_t kHighBit = 0x80000000u;

}  // namespace

tl::expected<PeImage, std::string> PeImage::load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  PeImage image;
  image.bytes_ = content.str();
  const auto fail = [&](const std::string& why) {
    return tl::unexpected(path.string() + ": " + why);
  };
  if (image.bytes_.size() < 0x40 || image.bytes_.compare(0, 2, "MZ") != 0) {
    return fail("no DOS header");
  }
  const std::size_t pe = image.u32(0x3c);
  if (pe + 24 > image.bytes_.size() || image.bytes_.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
    return fail("no PE signature");
  }
  const std::size_t coff = pe + 4;
  const std::uint16_t section_count = image.u16(coff + 2);
  const std::uint16_t optional_size = image.u16(coff + 16);
  const std::size_t optional = coff + 20;
  const std::uint16_t magic = image.u16(optional);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return fail("unknown optional header");
  image.subsystem_ = image.u16(optional + 68);
  const std::size_t directories = optional + (magic == kPe32PlusMagic ? 112 : 96);
  const std::uint32_t directory_count = image.u32(directories - 4);
  if (directory_count > 1)
    image.imports_ = {image.u32(directories + 8), image.u32(directories + 12)};
  if (directory_count > 2) {
    image.resources_ = {image.u32(directories + 16), image.u32(directories + 20)};
  }
  const std::size_t table = optional + optional_size;
  if (table + section_count * 40u > image.bytes_.size()) return fail("truncated section table");
  for (std::size_t i = 0; i < section_count; ++i) {
    const std::size_t at = table + i * 40;
    image.sections_.push_back(
        {image.u32(at + 12), image.u32(at + 8), image.u32(at + 20), image.u32(at + 16)});
  }
  return image;
}

std::optional<std::size_t> PeImage::file_offset(std::uint32_t rva) const {
  for (const Section& section : sections_) {
    const std::uint32_t extent = std::max(section.virtual_size, section.raw_size);
    if (rva >= section.virtual_address && rva - section.virtual_address < extent) {
      const std::size_t offset = section.raw_offset + (rva - section.virtual_address);
      if (offset < bytes_.size()) return offset;
    }
  }
  return std::nullopt;
}

std::uint16_t PeImage::u16(std::size_t offset) const {
  if (offset + 2 > bytes_.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes_[offset]) |
                                    static_cast<unsigned char>(bytes_[offset + 1]) << 8);
}

std::uint32_t PeImage::u32(std::size_t offset) const {
  return u16(offset) | static_cast<std::uint32_t>(u16(offset + 2)) << 16;
}

std::vector<std::string> PeImage::imported_dlls() const {
  std::vector<std::string> names;
  const auto start = file_offset(imports_.rva);
  if (imports_.rva == 0 || !start) return names;
  for (std::size_t at = *start; at + 20 <= bytes_.size(); at += 20) {
    const std::uint32_t name_rva = u32(at + 12);
    if (name_rva == 0) break;  // the all-zero descriptor ends the table
    const auto name = file_offset(name_rva);
    if (!name) break;
    const std::size_t end = bytes_.find('\0', *name);
    names.push_back(bytes_.substr(*name, end == std::string::npos ? end : end - *name));
  }
  return names;
}

std::vector<PeImage::Entry> PeImage::resource_entries(std::uint32_t directory_offset) const {
  std::vector<Entry> entries;
  const auto base = file_offset(resources_.rva);
  if (resources_.rva == 0 || !base) return entries;
  const std::size_t directory = *base + directory_offset;
  const std::size_t count = u16(directory + 12) + u16(directory + 14);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = directory + 16 + i * 8;
    if (at + 8 > bytes_.size()) break;
    const std::uint32_t name = u32(at);
    const std::uint32_t target = u32(at + 4);
    entries.push_back(
        {(name & kHighBit) != 0, name & ~kHighBit, (target & kHighBit) != 0, target & ~kHighBit});
  }
  return entries;
}

std::optional<std::uint32_t> PeImage::subdirectory(std::uint32_t directory_offset,
                                                   std::uint32_t id) const {
  for (const Entry& entry : resource_entries(directory_offset)) {
    if (!entry.named && entry.id == id && entry.subdirectory) return entry.offset;
  }
  return std::nullopt;
}

std::vector<std::uint32_t> PeImage::resource_ids(std::uint32_t type) const {
  std::vector<std::uint32_t> ids;
  const auto of_type = subdirectory(0, type);
  if (!of_type) return ids;
  for (const Entry& entry : resource_entries(*of_type)) {
    if (!entry.named) ids.push_back(entry.id);
  }
  return ids;
}

std::vector<std::string> PeImage::resources(std::uint32_t type, std::uint32_t id) const {
  std::vector<std::string> found;
  const auto of_type = subdirectory(0, type);
  if (!of_type) return found;
  const auto of_id = subdirectory(*of_type, id);
  if (!of_id) return found;
  const auto base = file_offset(resources_.rva);
  for (const Entry& language : resource_entries(*of_id)) {
    if (language.subdirectory) continue;
    const std::size_t data_entry = *base + language.offset;
    const auto data = file_offset(u32(data_entry));
    const std::uint32_t size = u32(data_entry + 4);
    if (!data || *data + size > bytes_.size()) continue;
    found.push_back(bytes_.substr(*data, size));
  }
  return found;
}

}  // namespace winetest

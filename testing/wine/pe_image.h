// Test equipment: reads what the Wine tests check in a Windows executable without running it
// (its subsystem, the DLLs it imports, its resources), straight from the PE file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace winetest {

class PeImage {
 public:
  // Reads and checks the headers of the file at `path`; fails with the reason.
  static tl::expected<PeImage, std::string> load(const std::filesystem::path& path);

  // The optional header's subsystem (2: Windows GUI, 3: Windows console).
  std::uint16_t subsystem() const { return subsystem_; }
  // The names of the imported DLLs as the import table spells them.
  std::vector<std::string> imported_dlls() const;
  // The bytes of every resource of `type` with the numeric `id`, one entry per language.
  std::vector<std::string> resources(std::uint32_t type, std::uint32_t id) const;
  // The numeric ids of the resources of `type` (named ones are left out).
  std::vector<std::uint32_t> resource_ids(std::uint32_t type) const;

 private:
  struct Section {
    std::uint32_t virtual_address, virtual_size, raw_offset, raw_size;
  };
  struct Directory {
    std::uint32_t rva = 0, size = 0;
  };
  struct Entry {
    bool named;
    std::uint32_t id;
    bool subdirectory;
    std::uint32_t offset;  // from the start of the resource data
  };

  std::optional<std::size_t> file_offset(std::uint32_t rva) const;
  std::uint16_t u16(std::size_t offset) const;
  std::uint32_t u32(std::size_t offset) const;
  std::vector<Entry> resource_entries(std::uint32_t directory_offset) const;
  std::optional<std::uint32_t> subdirectory(std::uint32_t directory_offset, std::uint32_t id) const;

  std::string bytes_;
  std::uint16_t subsystem_ = 0;
  Directory imports_, resources_;
  std::vector<Section> sections_;
};

}  // namespace winetest

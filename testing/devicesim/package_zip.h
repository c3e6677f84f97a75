// Simulated packages of a realistic size: a ZIP archive whose first entry, stored uncompressed, is
// the package descriptor (README: package descriptors) under the name kDescriptorEntry, followed
// by filler. The display reads the descriptor from the archive's head, so it needs to keep no more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace devicesim {

inline constexpr std::string_view kDescriptorEntry = "AndroidManifest.json";

// The descriptor when `head` starts with a ZIP local header for a stored kDescriptorEntry whose
// data lies within `head`; nullopt otherwise (also for a plain JSON descriptor).
std::optional<std::string_view> zip_descriptor(std::string_view head);

// Whether `bytes` start like a ZIP archive (a local file header).
bool looks_like_zip(std::string_view bytes);

// Writes a valid ZIP archive of about `size` bytes to `file`: the descriptor entry, then one
// stored entry of pseudo-random filler derived from `seed` (nothing along the way can compress
// it). Fails with a message when the file cannot be written.
std::optional<std::string> write_package_zip(const std::filesystem::path& file,
                                             std::string_view descriptor, std::uint64_t size,
                                             std::uint64_t seed);

}  // namespace devicesim

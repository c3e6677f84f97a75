// A package folder on the host: its index read and written, and a file checked against its
// entry in the index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error/error.h"
#include "packages/package_index.h"
#include "term/progress.h"

namespace velmora::packages {

// The index of the folder at `folder`, or nullopt when it has none. Fails with IOError naming the
// index file when it cannot be read, is longer than kIndexLimit or is not an index (the reason
// from parse_index).
Result<std::optional<PackageIndex>> read_folder_index(const std::filesystem::path& folder);

// Writes the index into `folder`, replacing the former one only once the new one is complete.
// Fails with IOError naming the file.
Result<void> write_folder_index(const std::filesystem::path& folder, const PackageIndex& index);

// Why a file of `size` bytes with SHA-256 `digest` is not what `entry` lists ("holds N bytes, the
// index lists M", "does not match its SHA-256 in the index (found, listed)"), or nullopt when it
// is.
std::optional<std::string> content_damage(std::uint64_t size, const platform::Sha256Digest& digest,
                                          const IndexedFile& entry);

// Why the host file `host` does not hold what `entry` lists ("is missing", "holds N bytes, the
// index lists M", "does not match its SHA-256 in the index (...)"), or nullopt when it does. The
// sizes are compared first; the SHA-256 is computed as the file is read, advancing `progress` (when
// given; its length is set to the file's size). Fails with IOError when the file exists but cannot
// be read.
Result<std::optional<std::string>> indexed_file_damage(const std::filesystem::path& host,
                                                       const IndexedFile& entry,
                                                       term::ByteBar* progress = nullptr);

}  // namespace velmora::packages

// The check a package file kept in the host's download folder passes before it is used again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "error/error.h"
#include "platform/byte_source.h"
#include "platform/sha256.h"
#include "term/progress.h"

namespace velmora::packages {

// Why the kept package file at `path` must not be used again, in words for the technician
// ("does not match the server's checksum", "is incomplete", "is damaged"), or nullopt when it
// may. With a `published` digest the file's SHA-256 must equal it; without one the file must end
// with a ZIP end record consistent with its size (a package file is a ZIP archive). Fails with
// IOError when the file cannot be read.
Result<std::optional<std::string>> cached_file_damage(
    const std::filesystem::path& path, const std::optional<platform::Sha256Digest>& published);

// The SHA-256 of what is left to read of `source`, advancing `progress` (when given) by every
// byte read. Fails with IOError when a read fails.
Result<platform::Sha256Digest> file_sha256(platform::FileSource& source,
                                           term::ByteBar* progress = nullptr);

}  // namespace velmora::packages

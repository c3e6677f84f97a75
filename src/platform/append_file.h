// Appending one whole record to a host file that several runs share.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/errors.h"

namespace velmora::platform {

// Creates the file's missing parent folders, opens the file for appending (created readable and
// writable by its owner only on POSIX) and writes `bytes` with one write, so concurrent or
// interrupted runs never leave part of a record inside another. Fails with the system's error,
// or ours for a write that took fewer bytes.
IoResult<void> append_whole(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmora::platform

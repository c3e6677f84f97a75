// The little-endian integers and four-digit hex lengths that the simulator's wire formats
// (host requests, sync, the version-2 shell, transport messages) are built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devicesim {

// The four bytes of `v`, least significant first.
std::string le32(std::uint32_t v);
// The eight bytes of `v`, least significant first.
std::string le64(std::uint64_t v);
// The little-endian integer in bytes [at, at + 4); the caller makes sure they exist.
std::uint32_t read_le32(std::string_view bytes, std::size_t at);

// The `width`-byte little-endian integer at `at` (ZIP and APK signing-block fields); the caller
// makes sure the bytes exist.
std::uint64_t read_le(std::string_view bytes, std::size_t at, int width);

// The longest path a sync request may carry, as adbd allows.
inline constexpr std::size_t kSyncPathMax = 1024;

// `n` modulo 0x10000 as four lower-case hex digits, the length prefix of host requests.
std::string hex4(std::size_t n);
// The value of a hex length prefix (either case); nullopt when a character is not a hex digit.
std::optional<std::size_t> parse_hex(std::string_view digits);

}  // namespace devicesim

// The ADB host protocol's framing: request length prefixes, status words, sync packet headers.
// Pure helpers, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::adb::protocol {

inline constexpr std::string_view kOkay = "OKAY";
inline constexpr std::string_view kFail = "FAIL";
inline constexpr std::size_t kStatusSize = 4;
inline constexpr std::size_t kLengthDigits = 4;
inline constexpr std::size_t kMaxRequestSize = 0xFFFF;  // what four hex digits can state

// Sync service packet ids and sizes.
inline constexpr std::string_view kSyncSend = "SEND";
inline constexpr std::string_view kSyncData = "DATA";
inline constexpr std::string_view kSyncDone = "DONE";
inline constexpr std::size_t kSyncHeaderSize = 8;   // id + 32-bit little-endian value
inline constexpr std::size_t kMaxSyncData = 65535;  // largest DATA payload we send
inline constexpr std::string_view kSyncFileMode = "0777";

// Shell protocol version 2 packet ids and header size.
inline constexpr std::uint8_t kShellStdout = 1;
inline constexpr std::uint8_t kShellStderr = 2;
inline constexpr std::uint8_t kShellExit = 3;
inline constexpr std::size_t kShellHeaderSize = 5;  // id + 32-bit little-endian length

// Returns `size` as four lowercase, zero-padded hex digits; `size` must be <= kMaxRequestSize.
std::string encode_length(std::size_t size);

// Reads four hex digits (either case); nullopt when `digits` is anything else.
std::optional<std::size_t> decode_length(std::string_view digits);

// Writes `value` little-endian into out[0..3].
void put_u32le(char* out, std::uint32_t value);

// Reads a little-endian 32-bit value from in[0..3].
std::uint32_t get_u32le(const char* in);

}  // namespace velmora::adb::protocol

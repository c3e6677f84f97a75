// The device side of ADB's transport protocol on the wire: 24-byte message headers, the data
// check and the connection banner. Pure functions over bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devicesim {

inline constexpr std::uint32_t kCnxn = 0x4e584e43;
inline constexpr std::uint32_t kAuth = 0x48545541;
inline constexpr std::uint32_t kOpen = 0x4e45504f;
inline constexpr std::uint32_t kOkay = 0x59414b4f;
inline constexpr std::uint32_t kClse = 0x45534c43;
inline constexpr std::uint32_t kWrte = 0x45545257;

// The protocol version from which the data check is no longer sent (0 instead) nor checked.
inline constexpr std::uint32_t kVersionSkipChecksum = 0x01000001;
inline constexpr std::uint32_t kMaxPayload = 1024 * 1024;
inline constexpr std::size_t kHeaderSize = 24;

// AUTH message types.
inline constexpr std::uint32_t kAuthToken = 1;
inline constexpr std::uint32_t kAuthSignature = 2;
inline constexpr std::uint32_t kAuthPublicKey = 3;

struct MessageHeader {
  std::uint32_t command = 0;
  std::uint32_t arg0 = 0;
  std::uint32_t arg1 = 0;
  std::uint32_t length = 0;
  std::uint32_t check = 0;
};

// The data check of a payload: the sum of its bytes.
std::uint32_t data_check(std::string_view payload);

// Reads a header; nullopt when the magic word is not the command's complement.
std::optional<MessageHeader> parse_header(const std::array<char, kHeaderSize>& bytes);

// Returns the whole message: header (with the data check, or 0 when `with_check` is false)
// followed by the payload.
std::string encode_message(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
                           std::string_view payload, bool with_check);

// The device's CNXN banner: "device::ro.product.name=...;ro.product.model=...;
// ro.product.device=...;features=...".
std::string device_banner(std::string_view name, std::string_view model, std::string_view device,
                          std::string_view features);

// Turns an "abb_exec:" request's arguments (NUL-separated) into the shell command line that
// runs the same binder command: "cmd" and each argument single-quoted.
std::string abb_exec_command_line(std::string_view arguments);

}  // namespace devicesim

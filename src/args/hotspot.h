// The hotspot credentials question group.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "args/options.h"
#include "term/prompt.h"

namespace velmora::args {

// The shortest passphrase accepted, in bytes of UTF-8.
inline constexpr std::size_t kMinPasswordBytes = 8;

// True when the passphrase is long enough: at least kMinPasswordBytes bytes of UTF-8.
inline bool long_enough_password(std::string_view password) {
  return password.size() >= kMinPasswordBytes;
}

// Asks whether to set the hotspot credentials, then the SSID (default `device_name`) and a
// confirmed passphrase of at least 8 bytes; absent when declined.
term::PromptResult<std::optional<HotspotCredentials>> ask_hotspot(const std::string& device_name,
                                                                  bool app_is_device_owner);

}  // namespace velmora::args

// The app settings question group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "args/options.h"
#include "term/prompt.h"

namespace velmora::args {

// Reads the auto-shutdown minutes as typed: an optional '+', then digits, 0 to 255. Returns the
// value or the message to show under the prompt.
tl::expected<std::uint8_t, std::string> parse_minutes(std::string_view text);

// Asks whether to configure the app, then the QR code and Wi-Fi questions and the minutes;
// absent when declined. `name` is a copy of the device name.
term::PromptResult<std::optional<AppSettings>> ask_app_settings(const std::string& device_name,
                                                                bool app_is_device_owner);

}  // namespace velmora::args

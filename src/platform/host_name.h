// The host's own name, which names the station in install records and reports.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::platform {

// The longest host name kept (longer ones are cut).
inline constexpr std::size_t kMaxHostNameBytes = 255;

// The host's name as the system gives it ("workshop-3"; on Windows the computer's DNS host
// name), at most kMaxHostNameBytes; "localhost" when the system gives none. Raw text: whoever
// shows it escapes it.
std::string host_name();

}  // namespace velmora::platform

// Environment variables of the host process.
#pragma once

#include <optional>
#include <string>

namespace velmora::platform {

// Returns the value of `name` as UTF-8, or nullopt when the variable is unset or its value is
// not valid text (ill-formed UTF-8 on POSIX, unpaired surrogates on Windows).
std::optional<std::string> env_text(const char* name);

// True when `name` is set, whatever its value.
bool env_present(const char* name);

}  // namespace velmora::platform

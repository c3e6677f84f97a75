/*
 * Reads variables with getenv; env_text treats ill-formed UTF-8 like an unset variable, while
 * env_present accepts any value.
 */
#include <cstdlib>

#include "platform/env.h"
#include "platform/text.h"

namespace velmora::platform {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool env_present(const char* name) {
  return std::getenv(name) != nullptr;
}

}  // namespace velmora::platform

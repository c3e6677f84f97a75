/*
 * Looks variables up in UTF-16 through env_wide, which both public functions share; only env_text
 * converts the value.
 */
#include <windows.h>

#include "platform/env.h"
#include "platform/win_text.h"

namespace velmora::platform {
namespace {

std::optional<std::wstring> env_wide(const char* name) {
  const std::wstring wide_name = widen(name);
  // A size of zero can mean unset or empty, so the last error is cleared to tell them apart.
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(size, L'\0');
  // The first size counts the terminator, this one does not: "ab" gives 3, then 2.
  size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(size);
  return value;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const auto value = env_wide(name);
  if (!value) return std::nullopt;
  return narrow_strict(*value);
}

bool env_present(const char* name) {
  return env_wide(name).has_value();
}

}  // namespace velmora::platform

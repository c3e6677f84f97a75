// UTF-8 <-> UTF-16 conversions for the Windows implementations (no Windows headers needed).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// UTF-16 to UTF-8; nullopt when `text` holds an unpaired surrogate.
std::optional<std::string> narrow_strict(std::wstring_view text);
// UTF-16 to UTF-8 with U+FFFD for unpaired surrogates.
std::string narrow_lossy(std::wstring_view text);
// UTF-8 to UTF-16 with U+FFFD for ill-formed sequences.
std::wstring widen(std::string_view text);

}  // namespace velmora::platform

// The preferred UI language list as Windows hands it over (no Windows headers needed).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// Returns the first name of a language list laid out as names each closed by NUL, the list
// closed by an empty name, converted to UTF-8. Names that are not valid UTF-16 are skipped;
// nullopt when no name remains. A list missing its final NUL ends at the end of `names`.
std::optional<std::string> first_ui_language(std::wstring_view names);

}  // namespace velmora::platform

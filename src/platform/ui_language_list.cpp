#include "platform/ui_language_list.h"

#include <algorithm>

#include "platform/win_text.h"

namespace velmora::platform {

std::optional<std::string> first_ui_language(std::wstring_view names) {
  while (!names.empty()) {
    const std::size_t end = std::min(names.find(L'\0'), names.size());
    if (end == 0) break;  // the empty name that closes the list
    if (auto name = narrow_strict(names.substr(0, end))) return name;
    names.remove_prefix(std::min(end + 1, names.size()));
  }
  return std::nullopt;
}

}  // namespace velmora::platform

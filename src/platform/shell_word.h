// Words for a POSIX shell (the device's): text sent as one word, whatever it holds. Pure.
#pragma once

#include <string>
#include <string_view>

namespace velmora::platform {

// Returns `text` as one single-quoted shell word, each ' written as '\''.
std::string quote_shell_word(std::string_view text);

}  // namespace velmora::platform

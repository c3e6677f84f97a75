// The rule every answer that stands for typed text follows, typed at a prompt, written in an
// answers file or filled in from the device's serial.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::args {

// Why `text` could not have been typed at a prompt, or nullopt when it could: it must not be
// empty, must be valid UTF-8 and must hold no control character (C0, DEL, C1), no bidi
// embedding, override or isolate and no line or paragraph separator.
std::optional<std::string> typed_text_problem(std::string_view text);

}  // namespace velmora::args

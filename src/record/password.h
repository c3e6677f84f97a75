// The hotspot password kept out of everything written about a run: the record, the screen, logs.
#pragma once

#include <optional>
#include <string>

namespace velmora::record {

// `text` with every occurrence of the password replaced by "[hidden]", in the forms it takes in
// an error text: as typed, quoted for the device shell, and both escaped as a diagnostic escapes
// its texts. Unchanged without a password.
std::string hide_password(std::string text, const std::optional<std::string>& password);

}  // namespace velmora::record

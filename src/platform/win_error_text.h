// The system's wording of a Windows error code, shared by the error values and the HTTPS client.
#pragma once

#include <string>

namespace velmora::platform {

// Returns FormatMessageW's text for `code` as UTF-8, without its trailing line breaks and full
// stop; empty when the system has no text for it. `module` (an HMODULE, or null) is searched
// before the system's own messages. Windows builds only (defined in errors_win.cpp).
std::string windows_error_text(unsigned long code, void* module = nullptr);

}  // namespace velmora::platform

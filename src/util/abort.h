// Ends a run that cannot go on because the technician could not be asked.
#pragma once

#include <string_view>

namespace velmora::util {

// Prints "Installation aborted: " and the reason on standard error and ends the process with
// status 2. Nothing has been installed at that point, so there is no wait for Enter.
[[noreturn]] void abort_run(std::string_view reason);

}  // namespace velmora::util

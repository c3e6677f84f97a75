// The end of a run that cannot go on because the technician could not be asked.
#pragma once

#include <string_view>

namespace velmora::tasks {

// The exit status of an aborted run. Nothing has been installed at that point, so there is no
// wait for Enter.
inline constexpr int kAbortStatus = 2;

// Prints "Installation aborted: " and the reason on standard error.
void print_abort(std::string_view reason);

}  // namespace velmora::tasks

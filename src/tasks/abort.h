// The end of a run that cannot go on because the technician could not be asked.
#pragma once

#include <string_view>

namespace velmora::tasks {

// Prints "Installation aborted: " and the reason on standard error.
void print_abort(std::string_view reason);

}  // namespace velmora::tasks

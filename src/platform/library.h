// Whether the host can load a shared library that a carried program needs from it.
#pragma once

#include <string>

namespace velmora::platform {

// True when the host's loader finds and loads the shared library `name` (a file name such as
// "libusb-1.0.so.0", looked up the way a program's own dependencies are) with its own
// dependencies; false when it is missing or broken. The library is unloaded again.
bool host_library_loadable(const std::string& name);

}  // namespace velmora::platform

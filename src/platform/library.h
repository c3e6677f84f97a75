// Whether the host can load a shared library that a carried program needs from it, and which
// libraries a carried USB program needs from the host.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmora::platform {

// True when the host's loader finds and loads the shared library `name` (a file name such as
// "libusb-1.0.so.0", looked up the way a program's own dependencies are) with its own
// dependencies; false when it is missing or broken. The library is unloaded again.
bool host_library_loadable(const std::string& name);

// A shared library the host must supply, and the packages that hold it (for the message that
// asks for it).
struct HostLibrary {
  std::string_view file;
  std::string_view packages;
};

// The libraries a carried program that talks to USB devices loads from the host: libusb on
// POSIX; none on Windows, where the carried tools bring their USB library and the system the rest.
std::span<const HostLibrary> host_usb_libraries();

}  // namespace velmora::platform

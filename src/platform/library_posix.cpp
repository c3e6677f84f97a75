#include <dlfcn.h>

#include "platform/library.h"

namespace velmora::platform {
namespace {

// libusb is left to the host: its ABI has been stable since 2008, every desktop distribution
// installs it, and the host's copy keeps the host's fixes and udev integration.
constexpr HostLibrary kUsbLibraries[] = {
    {"libusb-1.0.so.0", "libusb-1.0-0 (Debian, Ubuntu), libusb1 (Fedora) or libusb"}};

}  // namespace

bool host_library_loadable(const std::string& name) {
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  dlclose(library);
  return true;
}

std::span<const HostLibrary> host_usb_libraries() {
  return kUsbLibraries;
}

}  // namespace velmora::platform

#include "platform/usb_port.h"

namespace velmora::platform {

// Windows keeps no tree of files for its USB devices, and its ADB server lists no port paths.
std::optional<UsbPortFacts> usb_port_facts(std::string_view) {
  return std::nullopt;
}

}  // namespace velmora::platform

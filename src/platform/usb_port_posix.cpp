#include "platform/usb_port.h"

namespace velmora::platform {

std::optional<UsbPortFacts> usb_port_facts(std::string_view port) {
  return usb_port_facts(port, "/sys/bus/usb/devices");
}

}  // namespace velmora::platform

#include "adb/shared_link.h"

namespace velmora::adb {
namespace {

// A decimal number from 1 up, without a leading zero.
bool is_number(std::string_view text) {
  if (text.empty() || text.front() == '0') return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string SharedLink::name() const {
  switch (kind) {
    case Kind::Hub:
      return "hub " + path;
    case Kind::RootPort:
      return "port " + path;
    case Kind::Other:
      break;
  }
  return "other";
}

bool is_usb_port_path(std::string_view port) {
  const std::size_t dash = port.find('-');
  if (dash == std::string_view::npos || !is_number(port.substr(0, dash))) return false;
  std::string_view rest = port.substr(dash + 1);
  for (;;) {
    const std::size_t dot = rest.find('.');
    if (!is_number(rest.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    rest.remove_prefix(dot + 1);
  }
}

SharedLink shared_link(const std::optional<std::string>& port) {
  if (!port || !is_usb_port_path(*port)) return {};
  const std::size_t dot = port->rfind('.');
  if (dot == std::string::npos) return {SharedLink::Kind::RootPort, *port};
  return {SharedLink::Kind::Hub, port->substr(0, dot)};
}

}  // namespace velmora::adb

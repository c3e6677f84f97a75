#include "platform/usb_port.h"

#include <charconv>
#include <fstream>
#include <system_error>

namespace velmora::platform {
namespace {

constexpr std::size_t kAttributeLimit = 16;

// An attribute file's first bytes, one more than an attribute holds so that a longer file shows.
// Read rather than sized: sysfs gives every attribute the size of a page.
std::optional<std::string> read_attribute(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content(kAttributeLimit + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.bad()) return std::nullopt;
  content.resize(static_cast<std::size_t>(in.gcount()));
  return content;
}

// Only what a port path holds, so that the path formed from it stays under the devices folder.
bool is_usb_port_text(std::string_view port) {
  if (port.empty() || port.front() == '.' || port.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char c : port) {
    if ((c < '0' || c > '9') && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> sysfs_number(std::string_view content) {
  if (content.size() > kAttributeLimit) return std::nullopt;
  if (content.ends_with('\n')) content.remove_suffix(1);
  const std::size_t dot = content.find('.');
  const std::string_view whole = content.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view("0") : content.substr(dot + 1);
  for (const std::string_view digits : {whole, fraction}) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return std::string(content);
}

std::optional<UsbPortFacts> usb_port_facts(std::string_view port,
                                           const std::filesystem::path& devices) {
  if (!is_usb_port_text(port)) return std::nullopt;
  const std::filesystem::path folder = devices / std::string(port);
  const auto bus_text = read_attribute(folder / "busnum");
  const auto speed_text = read_attribute(folder / "speed");
  if (!bus_text || !speed_text) return std::nullopt;
  const auto bus = sysfs_number(*bus_text);
  auto speed = sysfs_number(*speed_text);
  if (!bus || !speed) return std::nullopt;
  UsbPortFacts facts;
  const auto [end, error] = std::from_chars(bus->data(), bus->data() + bus->size(), facts.bus);
  if (error != std::errc() || end != bus->data() + bus->size()) return std::nullopt;
  // The folder must be this port's: its bus is the number the port path starts with.
  const std::string_view port_bus = port.substr(0, port.find('-'));
  if (port_bus != *bus) return std::nullopt;
  facts.speed_mbits = std::move(*speed);
  return facts;
}

}  // namespace velmora::platform

#include "platform/usb_port.h"

#include <charconv>
#include <fstream>
#include <system_error>

namespace velmora::platform {
namespace {

// Only what a port path holds, so that the path formed from it stays under the devices folder.
bool is_port_text(std::string_view port) {
  if (port.empty() || port.front() == '.' || port.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char c : port) {
    if ((c < '0' || c > '9') && c != '-' && c != '.') return false;
  }
  return true;
}

// A sysfs attribute is a few bytes: reading a little more tells an overlong one.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content(17, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.bad()) return std::nullopt;
  content.resize(static_cast<std::size_t>(in.gcount()));
  return content;
}

}  // namespace

std::optional<std::string> sysfs_number(std::string_view content) {
  if (content.size() > 16) return std::nullopt;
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
  if (!is_port_text(port)) return std::nullopt;
  const std::filesystem::path folder = devices / std::string(port);
  const auto bus_text = read_small_file(folder / "busnum");
  const auto speed_text = read_small_file(folder / "speed");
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

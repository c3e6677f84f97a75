#include "devicesim/host_services.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>
#include <vector>

#include "devicesim/wire.h"

namespace devicesim {
namespace {

using asio::awaitable;

constexpr const char* kServerVersion = "0029";  // Debian's adb 29.0.6 speaks protocol 41
constexpr const char* kServerFeatures =
    "shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir,apex,abb,fixed_push_symlink_timestamp,abb_exec,"
    "remount_shell,track_app";
constexpr const char* kUnauthorized =
    "device unauthorized.\n"
    "This adb server's $ADB_VENDOR_KEYS is not set\n"
    "Try 'adb kill-server' if that seems wrong.\n"
    "Otherwise check for a confirmation dialog on your device.";

std::uint64_t transport_id(Simulator& sim, const std::shared_ptr<SimDevice>& device) {
  auto devices = sim.devices();
  auto it = std::find(devices.begin(), devices.end(), device);
  return static_cast<std::uint64_t>(it - devices.begin()) + 1;
}

// The port paths of the listed displays, by their places, as Linux names them: a display whose
// link names no bus sits at a root port of bus 1 of its own ("1-1", "1-2", ...); the displays
// whose links name one bus hang off one hub, which takes the next root port when its first
// display is listed, each at the next port of that hub ("1-3.1", "1-3.2").
std::vector<std::string> usb_ports(const std::vector<std::shared_ptr<SimDevice>>& devices) {
  std::vector<std::string> ports;
  std::map<std::string, std::pair<int, int>> hubs;  // bus: root port, ports taken
  int root_ports = 0;
  for (const auto& d : devices) {
    if (d->bus().empty()) {
      ports.push_back("1-" + std::to_string(++root_ports));
      continue;
    }
    auto [hub, fresh] = hubs.try_emplace(d->bus(), 0, 0);
    if (fresh) hub->second.first = ++root_ports;
    ports.push_back("1-" + std::to_string(hub->second.first) + "." +
                    std::to_string(++hub->second.second));
  }
  return ports;
}

std::string usb_port(Simulator& sim, const std::shared_ptr<SimDevice>& device) {
  auto devices = sim.devices();
  const auto place =
      static_cast<std::size_t>(std::find(devices.begin(), devices.end(), device) - devices.begin());
  // A device no longer listed is named as if it came next.
  if (place == devices.size()) devices.push_back(device);
  return usb_ports(devices)[place];
}

// The device's answer to a request that needs it ready; nullptr with the server's wording.
std::shared_ptr<SimDevice> ready_device(std::shared_ptr<SimDevice> device, std::string& error);

std::string device_list(Simulator& sim, bool long_form) {
  std::string list;
  const auto devices = sim.devices();
  const std::vector<std::string> ports = usb_ports(devices);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& d = devices[i];
    if (long_form) {
      std::string serial = d->serial();
      serial.resize(std::max<std::size_t>(serial.size(), 22), ' ');
      const std::string model = d->model().property("ro.product.model");
      std::string model_word;
      for (char c : model) model_word += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      list += serial + " " + d->state() + " usb:" + ports[i] + " product:" + model_word +
              " model:" + model_word + " device:rk3566 transport_id:" + std::to_string(i + 1) +
              "\n";
    } else {
      list += d->serial() + "\t" + d->state() + "\n";
    }
  }
  return list;
}

}  // namespace

std::shared_ptr<SimDevice> resolve_device(Simulator& sim, const std::optional<std::string>& serial,
                                          std::string& error) {
  std::shared_ptr<SimDevice> device;
  if (serial) {
    device = sim.find(*serial);
    if (!device) {
      error = "device '" + *serial + "' not found";
      return nullptr;
    }
    // Two displays with one serial: the server cannot tell which one is meant.
    const auto devices = sim.devices();
    if (std::count_if(devices.begin(), devices.end(),
                      [&](const auto& d) { return d->serial() == *serial; }) > 1) {
      error = "more than one device";
      return nullptr;
    }
  } else {
    auto devices = sim.devices();
    if (devices.empty()) {
      error = "no devices/emulators found";
      return nullptr;
    }
    if (devices.size() > 1) {
      error = "more than one device/emulator";
      return nullptr;
    }
    device = devices.front();
  }
  return ready_device(std::move(device), error);
}

namespace {

std::shared_ptr<SimDevice> ready_device(std::shared_ptr<SimDevice> device, std::string& error) {
  const std::string state = device->state();
  if (state == "device") return device;
  if (state == "unauthorized")
    error = kUnauthorized;
  else if (state == "offline")
    error = "device offline";
  else if (state == "authorizing")
    error = "device still authorizing";
  else if (state == "connecting")
    error = "device still connecting";
  else
    error = "device offline";
  return nullptr;
}

}  // namespace

awaitable<bool> serve_host_request(HostConnection& connection, const std::string& request) {
  Simulator& sim = connection.simulator();
  std::optional<std::string> serial;
  std::string command;
  if (request.starts_with("host:")) {
    command = request.substr(5);
  } else if (request.starts_with("host-serial:")) {
    const std::string rest = request.substr(12);
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos) co_return co_await connection.fail("closed"), false;
    serial = rest.substr(0, colon);
    command = rest.substr(colon + 1);
  } else if (request.starts_with("host-usb:") || request.starts_with("host-local:")) {
    command = request.substr(request.find(':') + 1);
  } else {
    co_await connection.fail("closed");
    co_return false;
  }

  if (command == "version") {
    co_await connection.okay_with(kServerVersion);
    co_return false;
  }
  if (command == "devices" || command == "devices-l") {
    co_await connection.okay_with(device_list(sim, command == "devices-l"));
    co_return false;
  }
  if (command == "host-features") {
    co_await connection.okay_with(kServerFeatures);
    co_return false;
  }
  if (command == "kill") {
    co_await connection.okay();  // the simulator outlives clients that restart "their" server
    co_return false;
  }
  if (command == "track-devices" || command == "track-devices-l") {
    co_await connection.okay_with(device_list(sim, command == "track-devices-l"));
    co_return true;  // further requests are unusual; the client closes when done
  }
  if (command == "features" || command == "get-state" || command == "get-serialno" ||
      command == "get-devpath") {
    std::string error;
    auto device = connection.transport();
    if (!device || serial) device = resolve_device(sim, serial, error);
    if (!device && command == "get-state" && !error.empty() && serial) {
      // get-state reports states other than "device" instead of refusing.
      if (auto d = sim.find(*serial)) device = d;
    }
    if (!device) {
      co_await connection.fail(error);
      co_return false;
    }
    if (command == "features")
      co_await connection.okay_with(device->features());
    else if (command == "get-state")
      co_await connection.okay_with(device->state());
    else if (command == "get-serialno")
      co_await connection.okay_with(device->serial());
    else
      co_await connection.okay_with("usb:" + usb_port(sim, device));
    co_return false;
  }

  // Transport selection keeps the connection for the service that follows.
  std::optional<std::string> target;
  std::shared_ptr<SimDevice> by_id;  // the device a transport id names, serial shared or not
  bool with_id = false;
  bool any = false;
  if (command.starts_with("transport:")) {
    target = command.substr(10);
  } else if (command.starts_with("tport:serial:")) {
    target = command.substr(13);
    with_id = true;
  } else if (command == "transport-any" || command == "transport-usb" ||
             command == "transport-local") {
    any = true;
  } else if (command == "tport:any" || command == "tport:usb" || command == "tport:local") {
    any = true;
    with_id = true;
  } else if (command.starts_with("transport-id:")) {
    const std::string id = command.substr(13);
    auto devices = sim.devices();
    std::size_t n = 0;
    for (char c : id) n = std::isdigit(static_cast<unsigned char>(c)) ? n * 10 + (c - '0') : 0;
    if (n == 0 || n > devices.size()) {
      co_await connection.fail("no device with transport id '" + id + "'");
      co_return false;
    }
    by_id = devices[n - 1];
  }
  if (target || any || by_id) {
    std::string error;
    auto device = by_id ? ready_device(by_id, error) : resolve_device(sim, target, error);
    if (!device) {
      co_await connection.fail(error);
      co_return false;
    }
    connection.transport() = device;
    if (!co_await connection.okay()) co_return false;
    // (co_await stays out of && and ||: GCC 12 miscompiles it there.)
    if (with_id) {
      if (!co_await connection.write(le64(transport_id(sim, device)))) co_return false;
    }
    co_return true;
  }
  co_await connection.fail("closed");
  co_return false;
}

}  // namespace devicesim

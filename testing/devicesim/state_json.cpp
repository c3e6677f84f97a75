#include "devicesim/state_json.h"

namespace devicesim {
namespace {

bool printable_text(const std::string& bytes) {
  if (bytes.size() > 4096) return false;
  for (unsigned char c : bytes)
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
  return nlohmann::json(bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore) ==
         nlohmann::json(bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string octal(std::uint32_t mode) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04o", mode);
  return buffer;
}

}  // namespace

nlohmann::json state_to_json(const DeviceState& s) {
  using nlohmann::json;
  json j;
  j["properties"] = s.properties;
  j["settings"] = s.settings;
  j["packages"] = json::array();
  for (const auto& [name, p] : s.packages) {
    json pj = {{"name", name},
               {"version_name", p.version_name},
               {"version_code", p.version_code},
               {"installed", p.installed},
               {"granted_permissions", p.granted_permissions}};
    if (p.factory_version_name) pj["factory_version_name"] = *p.factory_version_name;
    j["packages"].push_back(pj);
  }
  j["device_owner"] = s.device_owner ? json(s.device_owner->flat()) : json(nullptr);
  j["admins"] = json::array();
  for (const Admin& a : s.admins)
    j["admins"].push_back({{"component", a.component.flat()}, {"test_only", a.test_only}});
  j["files"] = json::array();
  for (const auto& [path, f] : s.files) {
    if (f.directory) continue;
    json fj = {{"path", path}, {"mode", octal(f.mode)}, {"size", f.size()}, {"mtime", f.mtime}};
    if (printable_text(f.bytes)) fj["content"] = f.bytes;
    j["files"].push_back(fj);
  }
  j["clock_set"] = s.clock_set ? json(*s.clock_set) : json(nullptr);
  j["input"] = json::array();
  for (const InputEvent& e : s.input) {
    if (e.kind == InputEvent::Kind::Key)
      j["input"].push_back({{"key", e.code}});
    else
      j["input"].push_back({{"text", e.text}});
  }
  j["hotspot"] = {{"ssid", s.tether.ssid()}, {"password", s.tether.password()}};
  j["commands"] = s.commands;
  j["started_activities"] = s.started_activities;
  j["stopped_packages"] = s.stopped_packages;
  return j;
}

nlohmann::json simulator_to_json(Simulator& simulator) {
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& d : simulator.devices()) {
    nlohmann::json j = state_to_json(d->model().snapshot());
    j["serial"] = d->serial();
    j["state"] = d->state();
    devices.push_back(j);
  }
  return {{"devices", devices}};
}

}  // namespace devicesim

#include "plug_plan.h"

#include <array>

namespace soak {
namespace {

constexpr std::array<Fault, kCycleLength> kCycle = {
    Fault::None,           Fault::None,         Fault::CutPush,        Fault::None,
    Fault::LostShell,      Fault::None,         Fault::InstallRefused, Fault::None,
    Fault::Unsupported,    Fault::None,         Fault::None,           Fault::StalledDownload,
    Fault::CutPush,        Fault::None,         Fault::LostShell,      Fault::None,
    Fault::InstallRefused, Fault::Unidentified, Fault::None,           Fault::None,
};

}  // namespace

std::string_view fault_name(Fault fault) {
  switch (fault) {
    case Fault::None:
      return "none";
    case Fault::CutPush:
      return "cut push";
    case Fault::LostShell:
      return "lost shell stream";
    case Fault::InstallRefused:
      return "install refused";
    case Fault::StalledDownload:
      return "stalled download";
    case Fault::Unsupported:
      return "unsupported";
    case Fault::Unidentified:
      return "identification failed";
  }
  return "?";
}

Fault fault_of(std::size_t number) {
  return kCycle[number % kCycle.size()];
}

devicesim::Scenario scenario_for(Fault fault, const std::string& device_serial) {
  devicesim::DeviceSpec display;
  display.serial = device_serial;
  devicesim::Scenario scenario;
  switch (fault) {
    case Fault::None:
    case Fault::StalledDownload:
      break;
    case Fault::CutPush:
      // The stream closes before the display's answer to the pushed file.
      scenario.faults.drop.push_back({"sync:", 0, 1});
      break;
    case Fault::LostShell:
      // The first task's command: the server ends the stream without its exit packet.
      scenario.faults.unplug.push_back({"am force-stop", 0, 1});
      break;
    case Fault::InstallRefused:
      scenario.faults.install_reply = "Failure [INSTALL_FAILED_INVALID_APK]\n";
      break;
    case Fault::Unsupported:
      display.brand = "samsung";
      display.model = "SM-T500";
      display.android = "12";
      break;
    case Fault::Unidentified:
      scenario.faults.fail.push_back({"shell", "closed", 0});
      break;
  }
  scenario.devices = {display};
  return scenario;
}

Expected expected_for(Fault fault) {
  switch (fault) {
    case Fault::None:
      return {true, {}, "done", {}};
    case Fault::CutPush:
      return {false, "Updating trichrome", "failed: Updating trichrome", "closed"};
    case Fault::LostShell:
      return {false, "Stopping Papyrix", "failed: Stopping Papyrix", "without its exit status"};
    case Fault::InstallRefused:
      return {false, "Updating app", "failed: Updating app", "INSTALL_FAILED_INVALID_APK"};
    case Fault::StalledDownload:
      return {false, "Updating app", "failed: Updating app", "the stall limit"};
    case Fault::Unsupported:
      return {false, {}, "left alone: ", "isn't supported"};
    case Fault::Unidentified:
      return {false, {}, "failed: ", "closed"};
  }
  return {};
}

}  // namespace soak

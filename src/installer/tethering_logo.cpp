#include "installer/tethering_logo.h"

#include <cstdint>
#include <initializer_list>
#include <thread>

#include "adbext/shell.h"
#include "args/boot.h"
#include "installer/provisioning.h"

namespace velmora::installer {
namespace {

constexpr std::uint16_t kDpadDown = 20;
constexpr std::uint16_t kDpadRight = 22;
constexpr std::uint16_t kEnter = 66;
constexpr std::uint16_t kDelete = 67;
// Deletes sent to clear a field; a longer old value is not fully cleared.
constexpr int kFieldClearPresses = 20;

Result<void> keys(const adb::DeviceHandle& device, std::initializer_list<std::uint16_t> codes) {
  for (const std::uint16_t code : codes) {
    if (auto sent = adbext::send_key_event(device, code); !sent) return sent;
  }
  return {};
}

Result<void> clear_field(const adb::DeviceHandle& device) {
  for (int i = 0; i < kFieldClearPresses; ++i) {
    if (auto sent = adbext::send_key_event(device, kDelete); !sent) return sent;
  }
  return {};
}

}  // namespace

void default_pause() {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

Result<void> configure_tethering(const adb::DeviceHandle& device,
                                 const args::HotspotCredentials& hotspot, const Pause& pause) {
  if (auto r = adbext::start_activity(device, "com.android.settings/.TetherSettings"); !r) return r;
  pause();
  if (auto r = keys(device, {kDpadDown, kEnter, kDpadDown, kEnter}); !r) return r;
  pause();
  if (auto r = clear_field(device); !r) return r;
  if (auto r = adbext::input_text(device, hotspot.ssid); !r) return r;
  if (auto r = keys(device, {kEnter, kDpadRight, kEnter}); !r) return r;
  pause();
  if (auto r = keys(device, {kDpadDown, kDpadDown, kEnter}); !r) return r;
  pause();
  if (auto r = clear_field(device); !r) return r;
  if (auto r = adbext::input_text(device, hotspot.password); !r) return r;
  if (auto r = keys(device, {kEnter, kDpadRight, kEnter}); !r) return r;
  pause();
  return {};
}

Result<void> configure_boot_logo(const adb::DeviceHandle& device, std::string_view app_package,
                                 const args::BootLogo& logo) {
  auto source = args::open_boot_logo(logo);
  if (!source) return fail(std::move(source.error()));
  return write_app_file(device, app_package, "boot.jpg", **source, "664");
}

}  // namespace velmora::installer

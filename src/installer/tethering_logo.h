// The tethering and boot logo tasks.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "adb/device_handle.h"
#include "args/options.h"
#include "error/error.h"

namespace velmora::installer {

// Waits for the tethering screen to follow; tests may replace it.
using Pause = std::function<void()>;

// A blocking pause of 500 ms.
void default_pause();

// Opens the tethering screen and types the hotspot name and password into it with key events.
// Only transport failures are noticed; the screen's reaction is never read back.
Result<void> configure_tethering(const adb::DeviceHandle& device,
                                 const args::HotspotCredentials& hotspot,
                                 const Pause& pause = default_pause);

// Copies the chosen boot logo to boot.jpg in the app data folder (mode 664).
Result<void> configure_boot_logo(const adb::DeviceHandle& device, std::string_view app_package,
                                 const args::BootLogo& logo);

}  // namespace velmora::installer

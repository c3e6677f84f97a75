#include "installer/locale_time.h"

#include "adbext/shell.h"
#include "platform/host_facts.h"

namespace velmora::installer {

Result<void> configure_language(const adb::DeviceHandle& device) {
  const std::string language = platform::host_ui_language().value_or("en-US");
  return adbext::set_prop(device, "persist.sys.locale", language);
}

Result<void> configure_time(const adb::DeviceHandle& device) {
  auto seconds = platform::host_unix_seconds();
  if (!seconds) return fail(seconds.error());
  if (auto sent = adbext::run_command_quiet(device, "date @" + std::to_string(*seconds)); !sent) {
    return sent;
  }
  auto zone = platform::host_time_zone();
  if (!zone) return fail(std::move(zone.error()));
  if (auto put = adbext::settings_put(device, "global", "auto_time", "1"); !put) return put;
  if (auto put = adbext::settings_put(device, "global", "auto_time_zone", "0"); !put) return put;
  return adbext::set_prop(device, "persist.sys.timezone", *zone);
}

}  // namespace velmora::installer

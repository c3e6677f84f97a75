#include "app/record_append.h"

#include <filesystem>

#include "platform/append_file.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host_facts.h"
#include "platform/host_os.h"

namespace velmora::app {

installer::InstallRecord display_record(device::DeviceInfo identity, bool beta, bool unattended) {
  installer::InstallRecord record;
  record.unix_seconds = platform::host_unix_seconds().value_or(0);
  record.installer_version = VELMORA_VERSION;
  record.host_os = platform::host_os_description();
  record.device = std::move(identity);
  record.beta = beta;
  record.unattended = unattended;
  return record;
}

std::optional<std::string> append_record_line(const std::optional<std::string>& path,
                                              const installer::InstallRecord& record) {
  const std::string prefix = "velmora-installer: warning: the install record ";
  if (!path) return prefix + "has no place: set HOME (or LOCALAPPDATA) or use --record FILE";
  const auto appended =
      platform::append_whole(platform::path_from_text(*path), installer::record_line(record));
  if (!appended) {
    return prefix + "could not be written to " + *path + ": " + appended.error().message();
  }
  return std::nullopt;
}

}  // namespace velmora::app

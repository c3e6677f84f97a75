#include "app/record_append.h"

#include <filesystem>

#include "platform/append_file.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host_os.h"

namespace velmora::app {

installer::InstallRecord started_record(const installer::DeviceInstaller& installer,
                                        std::string device_name, args::InstallOptions options,
                                        bool beta, bool unattended) {
  installer::InstallRecord record;
  record.installer_version = VELMORA_VERSION;
  record.host_os = platform::host_os_description();
  record.device = installer.device_info();
  record.device_name = std::move(device_name);
  record.options = std::move(options);
  record.beta = beta;
  record.unattended = unattended;
  record.app_package = installer.app_package();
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

void append_install_record(const std::optional<std::string>& path,
                           const installer::InstallRecord& record) {
  if (const auto warning = append_record_line(path, record)) {
    platform::write(platform::Stream::Err, *warning + "\n");
  }
}

}  // namespace velmora::app

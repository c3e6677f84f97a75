// The install record's line for one device: the fields known before the installation, and the
// append to the record file.
#pragma once

#include <optional>
#include <string>

#include "args/options.h"
#include "installer/device_installer.h"
#include "installer/install_record.h"

namespace velmora::app {

// The record's fields that are known before the installation starts.
installer::InstallRecord started_record(const installer::DeviceInstaller& installer,
                                        std::string device_name, args::InstallOptions options,
                                        bool beta, bool unattended);

// Appends record_line(record) to the file at `path` in one write. Returns the warning (one line,
// no line break) when there is no path or the write fails; nothing is printed.
std::optional<std::string> append_record_line(const std::optional<std::string>& path,
                                              const installer::InstallRecord& record);

// append_record_line, with its warning on standard error. Never fails the run.
void append_install_record(const std::optional<std::string>& path,
                           const installer::InstallRecord& record);

}  // namespace velmora::app

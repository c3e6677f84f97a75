// The install record's line for one device: the fields known before the installation, and the
// append to the record file.
#pragma once

#include <optional>
#include <string>

#include "args/options.h"
#include "device/device_info.h"
#include "installer/install_record.h"

namespace velmora::app {

// A record line's fields that every display attempted has, whatever became of it: the time now,
// the installer and host, the display's identity (only its serial when it could not be
// identified), the beta switch and whether the run is unattended. The one place they are filled.
installer::InstallRecord display_record(device::DeviceInfo identity, bool beta, bool unattended);

// Appends record_line(record) to the file at `path` in one write. Returns the warning (one line,
// no line break) when there is no path or the write fails; nothing is printed.
std::optional<std::string> append_record_line(const std::optional<std::string>& path,
                                              const installer::InstallRecord& record);

}  // namespace velmora::app

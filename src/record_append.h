// Appends the install record's line for one device to the record file.
#pragma once

#include <optional>
#include <string>

#include "installer/install_record.h"

namespace velmora::entry {

// Appends record_line(record) to the file at `path` in one write. Never fails the run: when
// there is no path or the write fails, a warning goes to standard error.
void append_install_record(const std::optional<std::string>& path,
                           const installer::InstallRecord& record);

}  // namespace velmora::entry

// The install record after a soak: one line per plug-in, each with the outcome its fault implies.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plug_plan.h"

namespace soak {

// One plug-in as the record check sees it.
struct PlugRecordKey {
  std::string device_serial;  // its ro.serialno
  std::string adb_serial;     // "127.0.0.1:PORT", as the ADB server listed it
  Fault fault = Fault::None;
};

struct RecordCheck {
  std::size_t lines = 0;                 // lines in the file
  std::size_t matched = 0;               // lines that name exactly one plug-in, the first for it
  std::size_t unreadable = 0;            // lines that are not records (torn, foreign, blank)
  std::size_t unknown = 0;               // lines naming no plug-in of this run
  std::size_t repeated = 0;              // further lines for a plug-in already matched
  std::map<Fault, std::size_t> missing;  // plug-ins without a line, by fault
  std::vector<std::string> wrong;        // "SERIAL (fault): what differs", one per plug-in
  std::vector<std::string> problems;     // "FILE:LINE: problem" per unreadable line, or why
                                         // the file could not be read
};

// Reads `record` with the record's own reader and matches each line to a plug-in by its serial
// (the device's, or the ADB serial for a display that could not be identified).
RecordCheck check_records(const std::filesystem::path& record,
                          const std::vector<PlugRecordKey>& plugs);

}  // namespace soak

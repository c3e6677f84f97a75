// The report mode (--report): install record files read into a summary on standard output and
// the HTML page, CSV and JUnit files asked for. Touches no device and no server.
#pragma once

#include "args/command_line.h"

namespace velmora::app {

// Reads every --report file in order, line by line (lines before --since left out), prints the
// summary on standard output and names each skipped line (torn, or not a record line) on standard
// error as "FILE:LINE: why". Returns the exit status: 0 when every file was read to its end,
// skipped lines or not; kUsageStatus when a record file cannot be opened or read, or an output
// file cannot be created, naming it with its option (no output file is written then);
// kFailureStatus when an output file cannot be written to its end (the summary is printed, the
// file is not left under its name).
int run_report(const args::CommandLine& line);

}  // namespace velmora::app

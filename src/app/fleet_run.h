// The several-display runs: --all (every display connected now) and --watch (each display as it
// is plugged in, until Ctrl-C), both with one answers file.
#pragma once

#include "app/run_setup.h"

namespace velmora::app {

// Runs --all or --watch for a setup with answers and returns the exit status: kSuccessStatus
// when every display attempted was installed (for --all, at least one), kFailureStatus otherwise
// or when the ADB tools or server cannot be used. Each display attempted gets its install record
// line.
int run_fleet(const RunSetup& setup);

}  // namespace velmora::app

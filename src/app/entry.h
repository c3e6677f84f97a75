// The program entry: the choice of mode, and the single-display run (interactive, or unattended
// with --answers) with its fixed order of stages.
#pragma once

#include <string>
#include <vector>

namespace velmora::app {

// Runs the whole installer; returns the process exit status.
int run(const std::vector<std::string>& args);

}  // namespace velmora::app

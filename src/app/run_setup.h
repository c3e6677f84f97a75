// What the command line, the environment and an answers file decide before anything is touched.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "args/answers.h"
#include "args/command_line.h"

namespace velmora::app {

struct RunSetup {
  args::CommandLine line;
  std::optional<args::Answers> answers;    // present: an unattended run
  std::optional<std::string> serial;       // -s, else ANDROID_SERIAL
  std::optional<std::string> record_path;  // --record, else the per-user default
};

// The exit status of a run that ends before it starts because of what it was given.
inline constexpr int kUsageStatus = 2;

// Reads the arguments (the program path first), the environment and the answers file. Returns the
// setup, or the exit status of a run that ends here: 0 after the usage or the version on standard
// output, kUsageStatus after the problems on standard error (an unknown option, a bad
// ANDROID_ADB_SERVER_PORT, an answers file that cannot be read or holds mistakes). Warns on
// standard error when the answers file holds a password that other users may read.
tl::expected<RunSetup, int> prepare_run(const std::vector<std::string>& args,
                                        const args::EnvLookup& env);

}  // namespace velmora::app

// What the command line, the environment and an answers file decide before anything is touched.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "args/answers.h"
#include "args/command_line.h"
#include "error/exit_status.h"
#include "installer/package_source.h"
#include "packages/signer_pins.h"
#include "serve/serve_config.h"

namespace velmora::app {

// Reads an environment variable as text; nullopt when unset or not valid text.
using EnvLookup = args::EnvLookup;

struct RunSetup {
  // "--beta" is also set when the program path itself is exactly "--beta" (every argument
  // counts for the switch).
  args::CommandLine line;
  std::optional<args::Answers> answers;    // present: an unattended run
  std::optional<std::string> serial;       // -s, else ANDROID_SERIAL
  std::optional<std::string> record_path;  // --record, else the per-user default
  // Where every display's packages come from: the folder of --packages, else the server. Absent
  // for --save-packages, which always asks the server.
  std::shared_ptr<installer::PackageSource> packages;
  // The --connect addresses, then those of --connect-file not among them, each once.
  std::vector<args::NetworkAddress> addresses = {};
  // The APK signers the run trusts (VELMORA_TRUSTED_SIGNERS, else the build's list), read once;
  // the package source judges every file against them. No pins: nothing is refused.
  packages::TrustedSigners signers = {};
  // --serve, checked with VELMORA_SERVE_TOKEN; absent when the station is not served.
  std::optional<serve::ServeConfig> serve = {};
};

// Reads the arguments (the program path first), the environment and the answers file. Returns the
// setup, or the exit status of a run that ends here: 0 after the usage or the version on standard
// output, kUsageStatus after the problem on standard error, each line as the command line's
// refusals read, "velmora-installer: OPTION VALUE: what is wrong" (an unknown option, a bad
// ANDROID_ADB_SERVER_PORT, ANDROID_SERIAL with --all or --watch, a file an option names that
// cannot be read, "--answers FILE: key: problem" for each mistake of the answers file,
// "--connect-file FILE: line N: problem" for the address file's first bad line, a --packages folder
// without a readable index, a --serve value or VELMORA_SERVE_TOKEN that serve_config refuses).
// Warns on standard error when the answers file holds a password that other users may read.
tl::expected<RunSetup, int> prepare_run(const std::vector<std::string>& args,
                                        const args::EnvLookup& env);

// The beta switch: on with "--beta" on the command line; otherwise decided by BS_BETA when it
// holds text, else by BETA: on exactly when the value is "true".
bool beta_switch(const args::CommandLine& line, const EnvLookup& env);

}  // namespace velmora::app

// The signers of the package files a run hands to its displays, judged against the run's pins on
// the host file, after its checksum and before its first byte is pushed.
#pragma once

#include <filesystem>
#include <string_view>

#include "error/error.h"
#include "packages/signer_check.h"
#include "packages/signer_pins.h"

namespace velmora::installer {

// The verdict on the APK at `host_path` against `pins` (its end alone is read, so a large file
// costs a few reads). Fails with IOError naming the file when it cannot be opened or read.
Result<packages::SignerVerdict> judge_package_file(const std::filesystem::path& host_path,
                                                   const packages::SignerPins& pins);

// `verdict` when a display may be given the file `shown` (its address or its path, escaped here
// for the screen): always when nothing is pinned, else only a trusted one. Fails with
// SignerRefused naming the file, the digests found and the variable that sets the pins.
Result<packages::SignerVerdict> admitted_signers(std::string_view shown,
                                                 packages::SignerVerdict verdict,
                                                 const packages::SignerPins& pins);

}  // namespace velmora::installer

// The signers of an APK on the host, read with a few positional reads at the end of the file.
#pragma once

#include <filesystem>

#include "error/error.h"
#include "packages/apk_signers.h"
#include "platform/byte_source.h"

namespace velmora::packages {

// The signatures of the APK at `path` (see read_apk_signatures): its last 64 KiB, the signing
// block when those bytes do not hold it, and the central directory only when there is no
// signer. A malformed APK is the value's fault. Fails with IOError, the message naming the file,
// when it cannot be opened or read.
Result<ApkSignaturesOrFault> apk_file_signatures(const std::filesystem::path& path);

// The same for the APK open as `source` (read with positional reads only), `path` naming it.
Result<ApkSignaturesOrFault> apk_file_signatures(platform::FileSource& source,
                                                 const std::filesystem::path& path);

}  // namespace velmora::packages

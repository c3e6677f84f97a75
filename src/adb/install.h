// Package installation streamed to the device's package manager.
#pragma once

#include <filesystem>

#include "adb/adb_error.h"
#include "adb/device_handle.h"
#include "adb/sync.h"
#include "platform/byte_source.h"

namespace velmora::adb {

// Installs the host file at `apk` (its extension must be "apk") with the package manager's
// streamed install ("exec:cmd package 'install' -S <size>"), sending exactly the file's size
// in bytes, then reads the reply to the end of the stream, in any pieces (a reply above 1024 bytes
// is cut and refused). Succeeds only on the reply
// "Success\n". Fails with Local for another extension or a file that ends early, Io for an
// open, size or read failure (the path is named), the server's FAIL text, RequestFailed with
// the device's reply (line end removed) for a refused package, or Protocol for no reply.
// `progress` gets the byte count of each piece sent.
AdbResult<void> install_apk(const DeviceHandle& device, const std::filesystem::path& apk,
                            const ProgressCallback& progress = {});

// The same for the `size` bytes of `source`, an APK the caller has open; `apk` names it in
// messages (its extension must be "apk"). A read failure of `source` fails with Io and ends the
// stream short of `size`, so the package manager installs nothing.
AdbResult<void> install_apk(const DeviceHandle& device, platform::ByteSource& source,
                            std::uint64_t size, const std::filesystem::path& apk,
                            const ProgressCallback& progress = {});

}  // namespace velmora::adb

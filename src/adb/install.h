// Package installation streamed to the device's package manager.
#pragma once

#include <filesystem>

#include "adb/adb_error.h"
#include "adb/device_handle.h"
#include "adb/sync.h"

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

}  // namespace velmora::adb

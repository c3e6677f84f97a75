// File transfer to the device through the sync service.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "adb/adb_error.h"
#include "adb/device_handle.h"
#include "platform/byte_source.h"

namespace velmora::adb {

// Called with the byte count of each piece handed to the device.
using ProgressCallback = std::function<void(std::uint64_t)>;

// Writes everything `source` yields to `remote_path` on the device, with the file mode text
// 0777 and the current host time as modification time. The source is read in pieces of at
// most 65535 bytes through one buffer; nothing else is held in memory. Fails with the
// connection's system error or the source's read error (Io), the server's or device's FAIL
// text, Local for a host clock before 1970, or Protocol for a malformed reply.
AdbResult<void> push(const DeviceHandle& device, platform::ByteSource& source,
                     std::string_view remote_path, const ProgressCallback& progress = {});

}  // namespace velmora::adb

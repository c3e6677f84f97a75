// How a listening socket holds its port: reusable at once after a previous run of the station
// (whose closed connections linger), never shared with another program listening on it.
#pragma once

#include <cstdint>

namespace velmora::platform {

// Sets the options on the not yet bound socket `native_socket` (a file descriptor, or a Windows
// SOCKET): SO_REUSEADDR on POSIX, which still refuses a port another socket listens on;
// SO_EXCLUSIVEADDRUSE on Windows, where SO_REUSEADDR would let two programs share a port.
// Returns false when the system refused, which the bind that follows will then tell.
bool hold_listen_port(std::intptr_t native_socket);

}  // namespace velmora::platform

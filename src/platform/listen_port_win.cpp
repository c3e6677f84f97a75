#include "platform/listen_port.h"

#include <winsock2.h>

namespace velmora::platform {

bool hold_listen_port(std::intptr_t native_socket) {
  const BOOL on = TRUE;
  return ::setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

}  // namespace velmora::platform

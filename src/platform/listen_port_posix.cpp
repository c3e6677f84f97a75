#include "platform/listen_port.h"

#include <sys/socket.h>

namespace velmora::platform {

bool hold_listen_port(std::intptr_t native_socket) {
  const int on = 1;
  return ::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) ==
         0;
}

}  // namespace velmora::platform

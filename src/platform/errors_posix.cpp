#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace velmora::platform {

IoError io_error_from_code(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buf, sizeof buf);
  return IoError{code, text};
}

IoError last_io_error() {
  return io_error_from_code(errno);
}

}  // namespace velmora::platform

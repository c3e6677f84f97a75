/*
 * Describes the host from uname's system name, release and machine, or as "POSIX" when uname
 * fails.
 */
#include <sys/utsname.h>

#include "platform/host_os.h"

namespace velmora::platform {

std::string host_os_description() {
  struct utsname names {};
  if (::uname(&names) != 0) return "POSIX";
  return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

bool host_is_windows() {
  return false;
}

}  // namespace velmora::platform

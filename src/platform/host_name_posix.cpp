#include <unistd.h>

#include <array>
#include <cstring>

#include "platform/host_name.h"

namespace velmora::platform {

std::string host_name() {
  // One byte more than the longest name, so that a name cut short still ends in a NUL.
  std::array<char, kMaxHostNameBytes + 1> name{};
  if (gethostname(name.data(), kMaxHostNameBytes) != 0 || name[0] == '\0') return "localhost";
  return std::string(name.data(), strnlen(name.data(), kMaxHostNameBytes));
}

}  // namespace velmora::platform

/*
 * Asks Windows for the computer's DNS host name and converts it to bytes.
 */
#include <windows.h>

#include "platform/host_name.h"
#include "platform/win_text.h"

namespace velmora::platform {

std::string host_name() {
  wchar_t name[kMaxHostNameBytes + 1] = {};
  DWORD size = kMaxHostNameBytes + 1;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size) || size == 0) {
    return "localhost";
  }
  std::string narrow = narrow_lossy(std::wstring_view(name, size));
  // One character can take several bytes, so the limit is applied again here.
  if (narrow.size() > kMaxHostNameBytes) narrow.resize(kMaxHostNameBytes);
  return narrow;
}

}  // namespace velmora::platform

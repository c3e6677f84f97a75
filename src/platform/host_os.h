// The host operating system: its name and version, for records of what ran where, and whether it
// is Windows, for the few conventions that differ there.
#pragma once

#include <string>

namespace velmora::platform {

// "Linux 6.1.0-18-amd64 x86_64" or "Windows 10.0.19045"; the bare system name when the version
// cannot be read.
std::string host_os_description();

// True on Windows, where per-user files and path conventions differ (LOCALAPPDATA, backslashes).
bool host_is_windows();

}  // namespace velmora::platform

// The host operating system's name and version, for records of what ran where.
#pragma once

#include <string>

namespace velmora::platform {

// "Linux 6.1.0-18-amd64 x86_64" or "Windows 10.0.19045"; the bare system name when the version
// cannot be read.
std::string host_os_description();

}  // namespace velmora::platform

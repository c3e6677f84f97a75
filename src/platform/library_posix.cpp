#include <dlfcn.h>

#include "platform/library.h"

namespace velmora::platform {

bool host_library_loadable(const std::string& name) {
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  dlclose(library);
  return true;
}

}  // namespace velmora::platform

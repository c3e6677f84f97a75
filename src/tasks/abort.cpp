#include "tasks/abort.h"

#include <string>

#include "platform/console.h"

namespace velmora::tasks {

void print_abort(std::string_view reason) {
  platform::write(platform::Stream::Err, "Installation aborted: " + std::string(reason) + "\n");
}

}  // namespace velmora::tasks

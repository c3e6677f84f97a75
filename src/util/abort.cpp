/*
 * Writes the reason as one finished line before exiting, since nothing after the exit runs.
 */
#include "util/abort.h"

#include <string>

#include "platform/console.h"

namespace velmora::util {

void abort_run(std::string_view reason) {
  platform::write(platform::Stream::Err, "Installation aborted: " + std::string(reason) + "\n");
  platform::exit_process(2);
}

}  // namespace velmora::util

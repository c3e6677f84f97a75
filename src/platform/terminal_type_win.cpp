#include "platform/env.h"
#include "platform/terminal_type.h"

namespace velmora::platform {

bool terminal_type_takes_colors() {
  // A console declares no type; TERM is set only by a terminal that brings its own (or by hand).
  return env_text("TERM") != "dumb";
}

}  // namespace velmora::platform

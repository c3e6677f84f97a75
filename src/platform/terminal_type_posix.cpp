/*
 * Allows colours when TERM is set to something other than "dumb"; the presence test comes first
 * because the value is dereferenced next.
 */
#include "platform/env.h"
#include "platform/terminal_type.h"

namespace velmora::platform {

bool terminal_type_takes_colors() {
  const auto term = env_text("TERM");
  return term && *term != "dumb";
}

}  // namespace velmora::platform

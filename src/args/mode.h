// The installation mode menu.
#pragma once

#include "args/options.h"
#include "term/prompt.h"

namespace velmora::args {

// Asks for the installation mode; the first item is highlighted at the start.
term::PromptResult<InstallMode> ask_install_mode();

}  // namespace velmora::args

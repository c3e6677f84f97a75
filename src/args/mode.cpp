#include "args/mode.h"

#include "args/glyphs.h"
#include "args/questions.h"

namespace velmora::args {

term::PromptResult<InstallMode> ask_install_mode() {
  auto choice = term::ask_menu(prompt_text(kMenuGlyph, kModeQuestion), kModeItems);
  if (!choice) return tl::unexpected(choice.error());
  return *choice == 0 ? InstallMode::Standard : InstallMode::LocalStandalone;
}

}  // namespace velmora::args

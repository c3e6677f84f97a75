#include "args/mode.h"

#include "args/glyphs.h"

namespace velmora::args {

term::PromptResult<InstallMode> ask_install_mode() {
  static const std::string kItems[] = {"Standard Velmora installation",
                                       "Local standalone installation"};
  auto choice = term::ask_menu(prompt_text(kMenuGlyph, "Select installation mode"), kItems);
  if (!choice) return tl::unexpected(choice.error());
  return *choice == 0 ? InstallMode::Standard : InstallMode::LocalStandalone;
}

}  // namespace velmora::args

#include "args/hotspot.h"

#include "args/glyphs.h"
#include "args/questions.h"
#include "platform/console.h"

namespace velmora::args {
namespace {

std::string red(std::string_view text) {
  return term::styled(platform::Stream::Out, text, term::kRed);
}

}  // namespace

term::PromptResult<std::optional<HotspotCredentials>> ask_hotspot(const std::string& device_name,
                                                                  bool app_is_device_owner) {
  auto wanted = term::ask_yes_no(prompt_text(kQuestionGlyph, kHotspotGate), !app_is_device_owner);
  if (!wanted) return tl::unexpected(wanted.error());
  if (!*wanted) return std::optional<HotspotCredentials>();

  auto ssid = term::ask_text(prompt_text(kSsidGlyph, kSsidQuestion), device_name);
  if (!ssid) return tl::unexpected(ssid.error());

  const std::string password_prompt = prompt_text(kPasswordGlyph, kPasswordQuestion);
  std::size_t drawn = 0;  // lines the passphrase loop has left on screen
  for (;;) {
    auto password = term::ask_hidden(password_prompt);
    if (!password) return tl::unexpected(password.error());
    ++drawn;
    if (!long_enough_password(*password)) {
      term::show_error(red("Password must be at least 8 characters"));
      ++drawn;
      continue;
    }
    auto confirmation = term::ask_hidden(prompt_text(kConfirmGlyph, "Confirm Hotspot password"));
    if (!confirmation) return tl::unexpected(confirmation.error());
    ++drawn;
    if (*confirmation != *password) {
      term::show_error(red("Password mismatch"));
      ++drawn;
      continue;
    }
    term::erase_lines(platform::Stream::Err, drawn);
    platform::write(platform::Stream::Err, password_prompt + ": [hidden]\n");
    return std::optional<HotspotCredentials>(
        HotspotCredentials{std::move(*ssid), std::move(*password)});
  }
}

}  // namespace velmora::args

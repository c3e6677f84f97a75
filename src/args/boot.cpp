/*
 * Asks which boot logo to use and opens the chosen one as a source of bytes. ask_boot_logo puts a
 * yes/no question before choose_boot_logo, whose BootLogo can then be given to open_boot_logo. A
 * prompt that fails ends the questions at once, and its error goes to the caller.
 */
#include "args/boot.h"

#include <filesystem>

#include "args/glyphs.h"
#include "args/questions.h"
#include "platform/console.h"
#include "platform/files.h"
#include "term/style.h"

namespace velmora::args {
namespace {

// Two advice lines, the answered path line and the retry question.
constexpr std::size_t kPathBlockLines = 4;

// Every kind except Default gets the second logo, so callers must sort out Custom first, as
// open_boot_logo does.
std::string_view carried_logo(BootLogo::Kind kind) {
  const auto logos = carried_boot_logos();
  const auto& file = logos[kind == BootLogo::Kind::Default ? 0 : 1];
  return {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
}

}  // namespace

term::PromptResult<std::optional<BootLogo>> ask_boot_logo(bool app_is_device_owner) {
  auto customise =
      term::ask_yes_no(prompt_text(kQuestionGlyph, kBootLogoGate), !app_is_device_owner);
  if (!customise) return tl::unexpected(customise.error());
  // Declining is a success holding an empty optional, which callers must keep apart from a failed
  // prompt.
  if (!*customise) return std::optional<BootLogo>();
  auto logo = choose_boot_logo();
  if (!logo) return tl::unexpected(logo.error());
  return std::optional<BootLogo>(std::move(*logo));
}

term::PromptResult<BootLogo> choose_boot_logo() {
  for (;;) {
    auto choice = term::ask_menu(prompt_text(kMenuGlyph, kBootLogoQuestion), kBootLogoItems);
    if (!choice) return tl::unexpected(choice.error());
    if (*choice == 0) return BootLogo{BootLogo::Kind::Default, {}};
    if (*choice == 1) return BootLogo{BootLogo::Kind::Minimal, {}};

    for (;;) {
      const bool colors = term::colors_enabled(platform::Stream::Out);
      platform::write(platform::Stream::Err,
                      term::paint(kLogoAdvice[0], term::kDim, colors) + "\n" +
                          term::paint(kLogoAdvice[1], term::kDim, colors) + "\n");
      auto path = term::ask_text(prompt_text(kPictureGlyph, kLogoPathQuestion), std::nullopt);
      if (!path) return tl::unexpected(path.error());
      if (host_path_exists(*path)) return BootLogo{BootLogo::Kind::Custom, std::move(*path)};

      auto again =
          term::ask_yes_no("This path does not exist. Do you want to try another one?", true);
      if (!again) return tl::unexpected(again.error());
      // Removes the whole block before the next round, whichever answer was given. Printing
      // another line in this loop means raising kPathBlockLines too.
      term::erase_lines(platform::Stream::Err, kPathBlockLines);
      if (!*again) break;  // back to the menu; the earlier "Custom logo" line stays above it
    }
  }
}

platform::IoResult<std::unique_ptr<platform::ByteSource>> open_boot_logo(const BootLogo& logo) {
  if (logo.kind != BootLogo::Kind::Custom) {
    return std::make_unique<platform::MemorySource>(carried_logo(logo.kind));
  }
  // The file is opened only now, so this can fail even though choose_boot_logo found the path
  // earlier.
  auto file = platform::open_file_source(platform::path_from_text(logo.path));
  if (!file) return tl::unexpected(file.error());
  return std::make_unique<platform::FileSource>(std::move(*file));
}

}  // namespace velmora::args

namespace velmora::args {

bool host_path_exists(const std::string& path) {
  return platform::path_exists(path);
}

}  // namespace velmora::args

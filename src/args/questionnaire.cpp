#include "args/questionnaire.h"

#include "args/boot.h"
#include "args/glyphs.h"
#include "args/hotspot.h"
#include "args/mode.h"
#include "args/questions.h"
#include "args/settings.h"
#include "args/typed_text.h"
#include "platform/console.h"

namespace velmora::args {
namespace {

void separator() {
  platform::write(platform::Stream::Out, "\n");
}

}  // namespace

term::PromptResult<std::string> ask_device_name(const std::string& default_name) {
  // The default is the display's serial: it must pass the rule a typed name passes.
  return term::ask_text(prompt_text(kNameGlyph, kNameQuestion), default_name,
                        [](std::string_view name) { return typed_text_problem(name); });
}

tl::expected<InstallOptions, QuestionnaireError> run_questionnaire(
    const std::string& serial, const std::function<Result<bool>()>& is_app_device_owner,
    std::string* device_name_answer) {
  using Failure = tl::unexpected<QuestionnaireError>;
  auto owner = is_app_device_owner();
  if (!owner) return Failure(std::move(owner.error()));
  const bool app_is_device_owner = *owner;

  InstallOptions options;
  auto mode = ask_install_mode();
  if (!mode) return Failure(mode.error());
  options.mode = *mode;
  const bool standalone = options.mode == InstallMode::LocalStandalone;

  separator();
  auto device_name = ask_device_name(serial);
  if (!device_name) return Failure(device_name.error());
  if (device_name_answer != nullptr) *device_name_answer = *device_name;

  if (standalone) {
    separator();
    auto hotspot = ask_hotspot(*device_name, app_is_device_owner);
    if (!hotspot) return Failure(hotspot.error());
    options.hotspot = std::move(*hotspot);
  }

  separator();
  auto logo = ask_boot_logo(app_is_device_owner);
  if (!logo) return Failure(logo.error());
  options.boot_logo = std::move(*logo);

  if (standalone) {
    separator();
    auto settings = ask_app_settings(*device_name, app_is_device_owner);
    if (!settings) return Failure(settings.error());
    options.app_settings = std::move(*settings);
  }
  return options;
}

}  // namespace velmora::args

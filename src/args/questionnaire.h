// The questionnaire: asks the technician and returns the answers record.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "args/options.h"
#include "error/error.h"
#include "term/prompt.h"

namespace velmora::args {

// Why the questionnaire returned no record: the device-owner query failed, or a prompt could not
// be shown or answered.
using QuestionnaireError = std::variant<InstallerError, term::PromptError>;

// Asks the device-owner state through `is_app_device_owner` (its failure returns before any
// question), then installation mode, device name (default: `serial`), the hotspot group (local
// standalone only), the boot logo group and the app settings group (local standalone only).
// The device name answered is stored in `device_name` when given.
tl::expected<InstallOptions, QuestionnaireError> run_questionnaire(
    const std::string& serial, const std::function<Result<bool>()>& is_app_device_owner,
    std::string* device_name = nullptr);

// Asks for the device name; Enter on an empty line takes `default_name`.
term::PromptResult<std::string> ask_device_name(const std::string& default_name);

}  // namespace velmora::args

#include "args/settings.h"

#include "args/glyphs.h"
#include "args/questions.h"
#include "platform/text.h"

namespace velmora::args {

tl::expected<std::uint8_t, std::string> parse_minutes(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const bool only_digits =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!only_digits) {
    return tl::unexpected(std::string("Please enter a whole number of minutes, using digits only"));
  }
  const auto value = platform::parse_unsigned(digits, 255);
  if (!value) return tl::unexpected(std::string("The number of minutes can be at most 255"));
  return static_cast<std::uint8_t>(*value);
}

term::PromptResult<std::optional<AppSettings>> ask_app_settings(const std::string& device_name,
                                                                bool app_is_device_owner) {
  auto wanted = term::ask_yes_no(prompt_text(kQuestionGlyph, kSettingsGate), !app_is_device_owner);
  if (!wanted) return tl::unexpected(wanted.error());
  if (!*wanted) return std::optional<AppSettings>();

  auto qr = term::ask_yes_no(prompt_text(kQuestionGlyph, kQrQuestion), true);
  if (!qr) return tl::unexpected(qr.error());
  auto wifi = term::ask_yes_no(prompt_text(kQuestionGlyph, kWifiQuestion), true);
  if (!wifi) return tl::unexpected(wifi.error());
  auto minutes = term::ask_text(prompt_text(kClockGlyph, kMinutesQuestion), std::string("5"),
                                [](std::string_view typed) -> std::optional<std::string> {
                                  auto parsed = parse_minutes(typed);
                                  if (parsed) return std::nullopt;
                                  return parsed.error();
                                });
  if (!minutes) return tl::unexpected(minutes.error());

  AppSettings settings;
  settings.name = device_name;
  settings.qr_on_start = *qr;
  settings.show_wifi_info = *wifi;
  settings.history_length = 20;
  settings.auto_shutdown = *parse_minutes(*minutes);
  return std::optional<AppSettings>(std::move(settings));
}

}  // namespace velmora::args

#include "args/answers.h"

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "args/glyphs.h"
#include "args/hotspot.h"
#include "args/questions.h"
#include "args/settings.h"
#include "args/typed_text.h"
#include "platform/text.h"
#include "term/prompt.h"
#include "term/style.h"

namespace velmora::args {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kSerialPlaceholder = "{serial}";
constexpr std::string_view kPortPlaceholder = "{port}";

// Collects the messages, each "label: key: text".
class Problems {
 public:
  explicit Problems(std::string_view label) : label_(label) {}
  void add(std::string_view key, std::string_view text) {
    list_.push_back(label_ + ": " + std::string(key) + ": " + std::string(text));
  }
  void add_whole(std::string_view text) { list_.push_back(label_ + ": " + std::string(text)); }
  bool empty() const { return list_.empty(); }
  std::vector<std::string> take() { return std::move(list_); }

 private:
  std::string label_;
  std::vector<std::string> list_;
};

std::string joined_key(std::string_view group, std::string_view key) {
  return group.empty() ? std::string(key) : std::string(group) + "." + std::string(key);
}

// Refuses every key of `object` that `known` does not list.
void refuse_unknown(const Json& object, std::initializer_list<std::string_view> known,
                    std::string_view group, Problems& problems) {
  for (const auto& [key, value] : object.items()) {
    bool listed = false;
    for (const auto name : known) listed = listed || key == name;
    if (!listed) problems.add(joined_key(group, key), "unknown key");
  }
}

// A text that could have been typed at a prompt: a non-empty string without control characters.
std::optional<std::string> typed_text(const Json& value, std::string_view key, Problems& problems) {
  if (!value.is_string()) {
    problems.add(key, "must be a string");
    return std::nullopt;
  }
  const auto& text = value.get_ref<const std::string&>();
  if (const auto problem = typed_text_problem(text)) {
    problems.add(key, *problem);
    return std::nullopt;
  }
  return text;
}

std::optional<bool> flag(const Json& value, std::string_view key, Problems& problems) {
  if (!value.is_boolean()) {
    problems.add(key, "must be true or false");
    return std::nullopt;
  }
  return value.get<bool>();
}

// The questionnaire's minutes rule over the number as written; its message with a small letter.
std::optional<std::uint8_t> minutes(const Json& value, std::string_view key, Problems& problems) {
  if (!value.is_number()) {
    problems.add(key, "must be a number of minutes from 0 to 255");
    return std::nullopt;
  }
  auto parsed = parse_minutes(value.dump());
  if (parsed) return *parsed;
  std::string text = parsed.error();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  problems.add(key, text);
  return std::nullopt;
}

std::optional<Answers::Hotspot> read_hotspot(const Json& group, const EnvLookup& env,
                                             Problems& problems, bool& password_in_file) {
  if (!group.is_object()) {
    problems.add("hotspot", "must be an object with ssid and password (or passwordEnv)");
    return std::nullopt;
  }
  refuse_unknown(group, {"ssid", "password", "passwordEnv"}, "hotspot", problems);
  Answers::Hotspot hotspot;
  bool ok = true;
  if (group.contains("ssid")) {
    auto ssid = typed_text(group["ssid"], "hotspot.ssid", problems);
    ok = ok && ssid.has_value();
    hotspot.ssid = std::move(ssid);
  }
  const bool in_file = group.contains("password");
  const bool from_env = group.contains("passwordEnv");
  if (in_file && from_env) {
    problems.add("hotspot", "give either password or passwordEnv, not both");
    return std::nullopt;
  }
  if (!in_file && !from_env) {
    problems.add("hotspot.password", "missing (or name an environment variable in passwordEnv)");
    return std::nullopt;
  }
  std::optional<std::string> password;
  std::string key = "hotspot.password";
  if (in_file) {
    password_in_file = true;
    password = typed_text(group["password"], key, problems);
  } else {
    key = "hotspot.passwordEnv";
    const auto name = typed_text(group["passwordEnv"], key, problems);
    if (!name) return std::nullopt;
    password = env(name->c_str());
    if (!password) {
      problems.add(key, "environment variable " + *name + " is not set");
      return std::nullopt;
    }
    if (typed_text_problem(*password)) {
      problems.add(key,
                   "environment variable " + *name + " must hold text without control characters");
      return std::nullopt;
    }
  }
  if (!password) return std::nullopt;
  if (!long_enough_password(*password)) {
    problems.add(key, "must be at least " + std::to_string(kMinPasswordBytes) + " bytes");
    return std::nullopt;
  }
  hotspot.password = std::move(*password);
  if (!ok) return std::nullopt;
  return hotspot;
}

std::optional<BootLogo> read_boot_logo(const Json& value, const PathCheck& path_exists,
                                       Problems& problems) {
  constexpr std::string_view kShape = R"(must be "default", "minimal" or {"path": "..."})";
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "default") return BootLogo{BootLogo::Kind::Default, {}};
    if (text == "minimal") return BootLogo{BootLogo::Kind::Minimal, {}};
    problems.add("bootLogo", kShape);
    return std::nullopt;
  }
  if (!value.is_object()) {
    problems.add("bootLogo", kShape);
    return std::nullopt;
  }
  refuse_unknown(value, {"path"}, "bootLogo", problems);
  if (!value.contains("path")) {
    problems.add("bootLogo.path", "missing");
    return std::nullopt;
  }
  const auto path = typed_text(value["path"], "bootLogo.path", problems);
  if (!path) return std::nullopt;
  if (!path_exists(*path)) {
    problems.add("bootLogo.path", "this path does not exist: " + *path);
    return std::nullopt;
  }
  return BootLogo{BootLogo::Kind::Custom, *path};
}

std::optional<Answers::Settings> read_settings(const Json& group, Problems& problems) {
  if (!group.is_object()) {
    problems.add("appSettings", "must be an object");
    return std::nullopt;
  }
  for (const auto& [key, value] : group.items()) {
    if (key == "name") problems.add("appSettings.name", "not set here: it is the device name");
    if (key == "historyLength") problems.add("appSettings.historyLength", "not set here: it is 20");
  }
  Json rest = group;
  rest.erase("name");
  rest.erase("historyLength");
  refuse_unknown(rest, {"qrOnStart", "showWifiInfo", "autoShutdown"}, "appSettings", problems);

  Answers::Settings settings;
  bool ok = true;
  if (group.contains("qrOnStart")) {
    const auto value = flag(group["qrOnStart"], "appSettings.qrOnStart", problems);
    ok = ok && value;
    settings.qr_on_start = value.value_or(true);
  }
  if (group.contains("showWifiInfo")) {
    const auto value = flag(group["showWifiInfo"], "appSettings.showWifiInfo", problems);
    ok = ok && value;
    settings.show_wifi_info = value.value_or(true);
  }
  if (group.contains("autoShutdown")) {
    const auto value = minutes(group["autoShutdown"], "appSettings.autoShutdown", problems);
    ok = ok && value;
    settings.auto_shutdown = value.value_or(5);
  }
  if (!ok) return std::nullopt;
  return settings;
}

// Parses the text into `document`, refusing a key given twice in one object (the library would
// keep the last one silently). Returns false with the problems noted.
bool parse_document(std::string_view text, Json& document, Problems& problems) {
  struct Level {
    std::set<std::string> seen;
    std::string last;
  };
  std::vector<Level> levels;
  std::vector<std::string> duplicates;
  const auto path_of = [&](const std::string& key) {
    std::string path;
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) path += levels[i].last + ".";
    return path + key;
  };
  Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) levels.emplace_back();
    if (event == Json::parse_event_t::object_end && !levels.empty()) levels.pop_back();
    if (event == Json::parse_event_t::key && !levels.empty()) {
      const std::string key = parsed.get<std::string>();
      if (!levels.back().seen.insert(key).second) duplicates.push_back(path_of(key));
      levels.back().last = key;
    }
    return true;
  };
  try {
    document = Json::parse(text.begin(), text.end(), callback);
  } catch (const Json::exception& ex) {
    std::string message = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (const auto end = message.find("] "); message.starts_with("[") && end != std::string::npos) {
      message.erase(0, end + 2);
    }
    problems.add_whole("not valid JSON: " + message);
    return false;
  }
  for (const auto& key : duplicates) problems.add(key, "given more than once");
  if (!document.is_object()) {
    problems.add_whole("must hold one JSON object");
    return false;
  }
  return duplicates.empty();
}

// Replaces each placeholder left to right; text put in is never searched again.
std::string replace_placeholder(std::string text, std::string_view placeholder,
                                const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

std::string yes_no_line(term::Emoji glyph, std::string_view question, bool yes, bool emoji) {
  return prompt_text(glyph, question, emoji) + (yes ? " yes\n" : " no\n");
}

std::string answer_line(term::Emoji glyph, std::string_view question, std::string_view answer,
                        bool emoji) {
  return prompt_text(glyph, question, emoji) + ": " + std::string(answer) + "\n";
}

}  // namespace

tl::expected<Answers, std::vector<std::string>> read_answers(std::string_view label,
                                                             std::string_view text,
                                                             const EnvLookup& env,
                                                             const PathCheck& path_exists) {
  Problems problems(label);
  Json document;
  if (!parse_document(text, document, problems)) return tl::unexpected(problems.take());

  refuse_unknown(document, {"mode", "name", "hotspot", "bootLogo", "appSettings"}, "", problems);
  Answers answers;
  std::optional<InstallMode> mode;
  if (!document.contains("mode")) {
    problems.add("mode", R"(missing ("standard" or "standalone"))");
  } else if (document["mode"] == "standard") {
    mode = InstallMode::Standard;
  } else if (document["mode"] == "standalone") {
    mode = InstallMode::LocalStandalone;
  } else {
    problems.add("mode", R"(must be "standard" or "standalone")");
  }
  answers.mode = mode.value_or(InstallMode::Standard);

  if (document.contains("name")) answers.name = typed_text(document["name"], "name", problems);
  // Groups the chosen mode never asks are refused; with no valid mode they are still checked.
  for (const char* group : {"hotspot", "appSettings"}) {
    if (document.contains(group) && mode == InstallMode::Standard) {
      problems.add(group, "not asked in standard mode (only with \"mode\": \"standalone\")");
    }
  }
  if (document.contains("hotspot") && mode != InstallMode::Standard) {
    answers.hotspot = read_hotspot(document["hotspot"], env, problems, answers.password_in_file);
  }
  if (document.contains("bootLogo")) {
    answers.boot_logo = read_boot_logo(document["bootLogo"], path_exists, problems);
  }
  if (document.contains("appSettings") && mode != InstallMode::Standard) {
    answers.app_settings = read_settings(document["appSettings"], problems);
  }
  if (!problems.empty()) return tl::unexpected(problems.take());
  return answers;
}

tl::expected<ResolvedAnswers, std::string> resolve_answers(const Answers& answers,
                                                           const std::string& serial,
                                                           const std::optional<std::string>& port) {
  ResolvedAnswers resolved;
  // The port first: a serial holding "{port}" stays as the display gave it.
  resolved.device_name =
      answers.name ? replace_placeholder(
                         replace_placeholder(*answers.name, kPortPlaceholder, port.value_or("")),
                         kSerialPlaceholder, serial)
                   : serial;
  // The serial comes from the display: the name made from it follows the typed name's rule.
  if (const auto problem = typed_text_problem(resolved.device_name)) {
    return tl::unexpected("The device name made from the serial \"" +
                          platform::escape_for_display(resolved.device_name) +
                          "\" is refused: it " + *problem + ".");
  }
  InstallOptions& options = resolved.options;
  options.mode = answers.mode;
  if (answers.hotspot) {
    options.hotspot = HotspotCredentials{answers.hotspot->ssid.value_or(resolved.device_name),
                                         answers.hotspot->password};
  }
  options.boot_logo = answers.boot_logo;
  if (answers.app_settings) {
    AppSettings settings;
    settings.name = resolved.device_name;
    settings.qr_on_start = answers.app_settings->qr_on_start;
    settings.show_wifi_info = answers.app_settings->show_wifi_info;
    settings.history_length = 20;
    settings.auto_shutdown = answers.app_settings->auto_shutdown;
    options.app_settings = settings;
  }
  return resolved;
}

std::vector<TranscriptPiece> answers_transcript(const ResolvedAnswers& answers, bool emoji,
                                                bool colors) {
  const InstallOptions& options = answers.options;
  const bool standalone = options.mode == InstallMode::LocalStandalone;
  std::vector<TranscriptPiece> pieces;
  const auto prompt = [&](std::string text) { pieces.push_back({false, std::move(text)}); };
  const auto separator = [&] { pieces.push_back({true, "\n"}); };

  prompt(answer_line(kMenuGlyph, kModeQuestion, kModeItems[standalone ? 1 : 0], emoji));
  separator();
  prompt(answer_line(kNameGlyph, kNameQuestion, platform::escape_for_display(answers.device_name),
                     emoji));
  if (standalone) {
    separator();
    prompt(yes_no_line(kQuestionGlyph, kHotspotGate, options.hotspot.has_value(), emoji));
    if (options.hotspot) {
      prompt(answer_line(kSsidGlyph, kSsidQuestion,
                         platform::escape_for_display(options.hotspot->ssid), emoji));
      prompt(answer_line(kPasswordGlyph, kPasswordQuestion, term::kHiddenAnswer, emoji));
    }
  }
  separator();
  prompt(yes_no_line(kQuestionGlyph, kBootLogoGate, options.boot_logo.has_value(), emoji));
  if (options.boot_logo) {
    const auto kind = static_cast<std::size_t>(options.boot_logo->kind);
    prompt(answer_line(kMenuGlyph, kBootLogoQuestion, kBootLogoItems[kind], emoji));
    if (options.boot_logo->kind == BootLogo::Kind::Custom) {
      prompt(term::paint(kLogoAdvice[0], term::kDim, colors) + "\n" +
             term::paint(kLogoAdvice[1], term::kDim, colors) + "\n");
      prompt(answer_line(kPictureGlyph, kLogoPathQuestion,
                         platform::escape_for_display(options.boot_logo->path), emoji));
    }
  }
  if (standalone) {
    separator();
    prompt(yes_no_line(kQuestionGlyph, kSettingsGate, options.app_settings.has_value(), emoji));
    if (options.app_settings) {
      const AppSettings& settings = *options.app_settings;
      prompt(yes_no_line(kQuestionGlyph, kQrQuestion, settings.qr_on_start, emoji));
      prompt(yes_no_line(kQuestionGlyph, kWifiQuestion, settings.show_wifi_info, emoji));
      prompt(answer_line(kClockGlyph, kMinutesQuestion, std::to_string(settings.auto_shutdown),
                         emoji));
    }
  }
  return pieces;
}

}  // namespace velmora::args

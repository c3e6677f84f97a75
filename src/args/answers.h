// The answers file: the questionnaire's answers written down once, read and checked before any
// device is touched, and shown as the questionnaire would have left them on screen.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "args/command_line.h"
#include "args/options.h"

namespace velmora::args {

// What the file says; the serial-dependent parts are filled in by resolve_answers.
struct Answers {
  struct Hotspot {
    std::optional<std::string> ssid;  // absent: the device name, as the question's default
    std::string password;
  };
  struct Settings {
    bool qr_on_start = true;
    bool show_wifi_info = true;
    std::uint8_t auto_shutdown = 5;
  };

  InstallMode mode = InstallMode::Standard;
  // Absent: the serial. "{serial}" is replaced by the serial, "{port}" by the USB port path.
  std::optional<std::string> name;
  std::optional<Hotspot> hotspot;
  std::optional<BootLogo> boot_logo;
  std::optional<Settings> app_settings;
  bool password_in_file = false;  // the hotspot password is written in the file itself
};

// The record and the device name for one device, as the questionnaire would have left them.
struct ResolvedAnswers {
  InstallOptions options;
  std::string device_name;
};

// True when the host has a file or folder at the path (args::host_path_exists on the host).
using PathCheck = std::function<bool(const std::string&)>;

// Reads the file's text. `label` starts every message (the path as given). Fails with every
// problem found, one message each, "label: key: what is wrong": text that is not one JSON object,
// a key given twice, a missing or unknown key, a wrong type or value (the questionnaire's rules:
// password length, minutes 0..255, a custom logo path that exists), a group the chosen mode does
// not ask, a password variable that `env` does not hold.
tl::expected<Answers, std::vector<std::string>> read_answers(std::string_view label,
                                                             std::string_view text,
                                                             const EnvLookup& env,
                                                             const PathCheck& path_exists);

// Fills in the device name ("{serial}" replaced, "{port}" by `port` or by nothing when the port
// is not known; default the serial), the SSID's default and the app settings' name and history
// length as the questionnaire fills them. Fails with a message (the name shown escaped) when the
// name made from the serial and port breaks the typed text's rule.
tl::expected<ResolvedAnswers, std::string> resolve_answers(
    const Answers& answers, const std::string& serial,
    const std::optional<std::string>& port = std::nullopt);

// The lines an answered questionnaire leaves: `prompts` for standard error (the prompt lines,
// password as "[hidden]"), `separators` the empty lines for standard output, interleaved as
// pieces in order. Glyphs follow `emoji`; the custom logo's advice lines follow `colors`.
struct TranscriptPiece {
  bool to_stdout;
  std::string text;
};
std::vector<TranscriptPiece> answers_transcript(const ResolvedAnswers& answers, bool emoji,
                                                bool colors);

}  // namespace velmora::args

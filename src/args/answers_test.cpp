/*
 * Checks how an answers file travels from JSON text to the record for one device and on to the
 * lines shown on screen. Texts go through read_answers, what it returns goes to resolve_answers
 * with a serial, and the transcript tests pass that result to answers_transcript. Shared helpers
 * stand in for the environment and the host's files, so the results do not depend on the machine.
 * The last test differs: it reads real example files from the directory VELMORA_EXAMPLES names.
 */
#include "args/answers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::args {
namespace {

// SHORT_PASS holds seven bytes, one below the password minimum of eight, so a variable that is set
// can still be refused. LOBBY_PASS holds twelve and passes.
const std::map<std::string, std::string> kEnvironment = {{"LOBBY_PASS", "from the env"},
                                                         {"SHORT_PASS", "1234567"}};

// The name must not be null, because find builds a std::string key from it. An unknown name gives
// nullopt, which is what read_answers has to report as a variable that is not set.
std::optional<std::string> lookup(const char* name) {
  const auto it = kEnvironment.find(name);
  if (it == kEnvironment.end()) return std::nullopt;
  return it->second;
}

// Matches the whole text exactly, so quotes around a path or a different slash make it a path that
// does not exist. The example files are checked with this function too, so a custom logo path in
// them has to be one of these two.
bool exists(const std::string& path) {
  return path == "/srv/logo.jpg" || path == "C:\\logos\\lobby.jpg";
}

// The label here and the "answers.json: " prefix that EveryProblemIsNamedByItsKey puts before its
// expected messages must stay the same.
tl::expected<Answers, std::vector<std::string>> read(const std::string& text) {
  return read_answers("answers.json", text, lookup, exists);
}

TEST(AnswersFile, ValidFilesFillTheRecordAsTheQuestionnaireWould) {
  struct Case {
    const char* text;
    ResolvedAnswers expected;  // for the serial "VLM01"
  };
  // Fields not set here keep the defaults of AppSettings. The name is a parameter because the app
  // settings take the device name, not a value of their own from the file.
  const auto settings = [](std::string name, bool qr, bool wifi, std::uint8_t minutes) {
    AppSettings s;
    s.name = std::move(name);
    s.qr_on_start = qr;
    s.show_wifi_info = wifi;
    s.auto_shutdown = minutes;
    return s;
  };
  // An argument written as {} in the rows below becomes an empty optional, meaning that the group
  // was not answered. That differs from an appSettings object with nothing in it, which yields
  // settings filled with defaults.
  const auto options = [](InstallMode mode, std::optional<HotspotCredentials> hotspot,
                          std::optional<BootLogo> logo, std::optional<AppSettings> app) {
    InstallOptions o;
    o.mode = mode;
    o.hotspot = std::move(hotspot);
    o.boot_logo = std::move(logo);
    o.app_settings = std::move(app);
    return o;
  };
  // The second row replaces both places: "Lobby {serial} / {serial}" with serial VLM01 becomes
  // "Lobby VLM01 / VLM01". The third has escaped quotes in the name, which must reach both the
  // device name and the app settings as plain quotes.
  const Case cases[] = {
      {R"({"mode": "standard"})", {options(InstallMode::Standard, {}, {}, {}), "VLM01"}},
      {R"({"mode": "standard", "name": "Lobby {serial} / {serial}", "bootLogo": "minimal"})",
       {options(InstallMode::Standard, {}, BootLogo{BootLogo::Kind::Minimal, {}}, {}),
        "Lobby VLM01 / VLM01"}},
      {R"({"mode": "standalone", "name": "Desk \"A\"",
           "hotspot": {"ssid": "desk-net", "password": "it's s3cret"},
           "bootLogo": {"path": "/srv/logo.jpg"},
           "appSettings": {"qrOnStart": false, "showWifiInfo": true, "autoShutdown": 12}})",
       {options(InstallMode::LocalStandalone, HotspotCredentials{"desk-net", "it's s3cret"},
                BootLogo{BootLogo::Kind::Custom, "/srv/logo.jpg"},
                settings("Desk \"A\"", false, true, 12)),
        "Desk \"A\""}},
      // The SSID defaults to the device name; settings left out take the questions' defaults.
      {R"({"mode": "standalone", "hotspot": {"passwordEnv": "LOBBY_PASS"},
           "bootLogo": "default", "appSettings": {}})",
       {options(InstallMode::LocalStandalone, HotspotCredentials{"VLM01", "from the env"},
                BootLogo{BootLogo::Kind::Default, {}}, settings("VLM01", true, true, 5)),
        "VLM01"}},
      // Eight bytes of UTF-8 in four characters; the minutes' limits.
      {R"({"mode": "standalone", "hotspot": {"password": "\u00e4\u00e4\u00e4\u00e4"},
           "appSettings": {"autoShutdown": 0}})",
       {options(InstallMode::LocalStandalone,
                HotspotCredentials{"VLM01", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"}, {},
                settings("VLM01", true, true, 0)),
        "VLM01"}},
      {R"({"mode": "standalone", "appSettings": {"autoShutdown": 255}})",
       {options(InstallMode::LocalStandalone, {}, {}, settings("VLM01", true, true, 255)),
        "VLM01"}},
  };
  for (const auto& c : cases) {
    // Adds the row's JSON to each failure reported in this pass, since the line number alone would
    // not tell the rows apart.
    SCOPED_TRACE(c.text);
    const auto answers = read(c.text);
    // Has to be an ASSERT: dereferencing an expected that holds an error is undefined, so the test
    // must stop before resolve_answers is called.
    ASSERT_TRUE(answers) << ::testing::PrintToString(answers.error());
    const auto resolved_or = resolve_answers(*answers, "VLM01");
    ASSERT_TRUE(resolved_or) << resolved_or.error();
    const ResolvedAnswers& resolved = *resolved_or;
    EXPECT_EQ(resolved.device_name, c.expected.device_name);
    const InstallOptions& got = resolved.options;
    const InstallOptions& want = c.expected.options;
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.hotspot.has_value(), want.hotspot.has_value());
    // EXPECT_EQ lets the test run on after a mismatch, so without this guard a hotspot present on
    // one side only would be read through an empty optional.
    if (got.hotspot && want.hotspot) {
      EXPECT_EQ(got.hotspot->ssid, want.hotspot->ssid);
      EXPECT_EQ(got.hotspot->password, want.hotspot->password);
    }
    EXPECT_EQ(got.boot_logo, want.boot_logo);
    EXPECT_EQ(got.app_settings, want.app_settings);
  }
}

// Each refused text is paired with its full list of messages, in order. The order follows the
// checks and not the text: in the hotspot row with "pass", that key comes last in the file, yet
// its message is expected before the one for ssid.
TEST(AnswersFile, EveryProblemIsNamedByItsKey) {
  struct Case {
    const char* text;
    std::vector<std::string> messages;  // without the "answers.json: " in front
  };
  // Four autoShutdown rows separate the kinds of bad number: 256 is a whole number above the
  // limit, -1 and 1.5 are numbers that digits alone cannot write, and "5" is a string and so has
  // the wrong type. In the quoted path row the quotes belong to the path, so it is not found
  // although /srv/logo.jpg is.
  const Case cases[] = {
      {R"({"mode": "standard",})", {"not valid JSON: "}},
      {R"(["standard"])", {"must hold one JSON object"}},
      {R"({"mode": "standard", "mode": "standalone"})", {"mode: given more than once"}},
      {R"({"name": "x"})", {R"(mode: missing ("standard" or "standalone"))"}},
      {R"({"mode": "Standard"})", {R"(mode: must be "standard" or "standalone")"}},
      {R"({"mode": "standard", "bootlogo": "default"})", {"bootlogo: unknown key"}},
      {R"({"mode": "standard", "hotspot": {"password": "12345678"}, "appSettings": {}})",
       {R"(hotspot: not asked in standard mode (only with "mode": "standalone"))",
        R"(appSettings: not asked in standard mode (only with "mode": "standalone"))"}},
      {R"({"mode": "standard", "name": ""})", {"name: must not be empty"}},
      {R"({"mode": "standard", "name": 7})", {"name: must be a string"}},
      {R"({"mode": "standard", "name": "a\nb"})", {"name: must not contain control characters"}},
      {R"({"mode": "standalone", "hotspot": {"password": "1234567"}})",
       {"hotspot.password: must be at least 8 bytes"}},
      {R"({"mode": "standalone", "hotspot": {"passwordEnv": "NOT_THERE"}})",
       {"hotspot.passwordEnv: environment variable NOT_THERE is not set"}},
      {R"({"mode": "standalone", "hotspot": {"passwordEnv": "SHORT_PASS"}})",
       {"hotspot.passwordEnv: must be at least 8 bytes"}},
      {R"({"mode": "standalone", "hotspot": {"password": "12345678", "passwordEnv": "LOBBY_PASS"}})",
       {"hotspot: give either password or passwordEnv, not both"}},
      {R"({"mode": "standalone", "hotspot": {"ssid": "x"}})",
       {"hotspot.password: missing (or name an environment variable in passwordEnv)"}},
      {R"({"mode": "standalone", "hotspot": {"ssid": "", "password": "12345678", "pass": 1}})",
       {"hotspot.pass: unknown key", "hotspot.ssid: must not be empty"}},
      {R"({"mode": "standalone", "hotspot": true})",
       {"hotspot: must be an object with ssid and password (or passwordEnv)"}},
      {R"({"mode": "standard", "bootLogo": "fancy"})",
       {R"(bootLogo: must be "default", "minimal" or {"path": "..."})"}},
      {R"({"mode": "standard", "bootLogo": {"path": "\"/srv/logo.jpg\""}})",
       {"bootLogo.path: this path does not exist: \"/srv/logo.jpg\""}},
      {R"({"mode": "standard", "bootLogo": {"file": "/srv/logo.jpg"}})",
       {"bootLogo.file: unknown key", "bootLogo.path: missing"}},
      {R"({"mode": "standalone", "appSettings": {"autoShutdown": 256}})",
       {"appSettings.autoShutdown: the number of minutes can be at most 255"}},
      {R"({"mode": "standalone", "appSettings": {"autoShutdown": -1}})",
       {"appSettings.autoShutdown: please enter a whole number of minutes, using digits only"}},
      {R"({"mode": "standalone", "appSettings": {"autoShutdown": 1.5}})",
       {"appSettings.autoShutdown: please enter a whole number of minutes, using digits only"}},
      {R"({"mode": "standalone", "appSettings": {"autoShutdown": "5"}})",
       {"appSettings.autoShutdown: must be a number of minutes from 0 to 255"}},
      {R"({"mode": "standalone", "appSettings": {"qrOnStart": "yes", "name": "x",
           "historyLength": 30, "colour": "red"}})",
       {"appSettings.historyLength: not set here: it is 20",
        "appSettings.name: not set here: it is the device name", "appSettings.colour: unknown key",
        "appSettings.qrOnStart: must be true or false"}},
      // Several problems in one file are all reported.
      {R"({"mode": "standalone", "name": "", "hotspot": {"password": "short"},
           "appSettings": {"autoShutdown": 300}, "extra": 1})",
       {"extra: unknown key", "name: must not be empty",
        "hotspot.password: must be at least 8 bytes",
        "appSettings.autoShutdown: the number of minutes can be at most 255"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto answers = read(c.text);
    ASSERT_FALSE(answers);
    // The counts must agree before the loop indexes both lists. This also catches an extra
    // message, which comparing only the expected ones would let through.
    ASSERT_EQ(answers.error().size(), c.messages.size())
        << ::testing::PrintToString(answers.error());
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      // Compares only the beginning, so a row can leave the end of a message open. The first row
      // uses this: after "not valid JSON: " any detail is accepted.
      EXPECT_TRUE(answers.error()[i].starts_with("answers.json: " + c.messages[i]))
          << answers.error()[i];
    }
  }
}

// Both texts must be valid, since the result is used without a check. "12345678" is exactly eight
// bytes, the shortest password accepted.
TEST(AnswersFile, PasswordInTheFileIsNoted) {
  EXPECT_TRUE(
      read(R"({"mode": "standalone", "hotspot": {"password": "12345678"}})")->password_in_file);
  EXPECT_FALSE(read(R"({"mode": "standalone", "hotspot": {"passwordEnv": "LOBBY_PASS"}})")
                   ->password_in_file);
}

// Keeps the pieces of one stream in their order and drops the others. The interleaving of the two
// streams is lost, so comparing two joined texts does not show where an empty line stood among the
// prompts.
std::string joined(const std::vector<TranscriptPiece>& pieces, bool to_stdout) {
  std::string text;
  for (const auto& piece : pieces) text += piece.to_stdout == to_stdout ? piece.text : "";
  return text;
}

// The serial is the display's own text: a name made from it passes the typed name's rule, or the
// display is refused with a message that shows the name escaped.
TEST(AnswersFile, ANameFromTheSerialFollowsTheTypedNameRule) {
  struct Case {
    const char* what;
    const char* file;
    std::string serial;
    std::optional<std::string> refusal;  // nullopt: accepted
  };
  // The literal is split before "31m" because a hex escape takes in every hex digit that follows:
  // "\x9B31m" in one piece would be read as \x9B31. The bidi row below is split before "10" for
  // the same reason.
  const std::string hostile =
      "BDL\x1b]0;owned\x07\x1b[2J\xC2\x9B"
      "31m";
  // The refusals pin how a name is escaped: a tab as \t, other ASCII control characters as \x1b or
  // \x07, characters beyond ASCII as <U+202E>, and a byte that is not valid UTF-8 as \xff. They
  // quote the finished name, so the pattern row shows "desk-a\tb" and not the bare serial.
  const Case cases[] = {
      {"plain serial as the name", R"({"mode": "standard"})", "VLM01", std::nullopt},
      {"plain serial in a pattern", R"({"mode": "standard", "name": "desk-{serial}"})", "VLM01",
       std::nullopt},
      {"escapes as the name", R"({"mode": "standard"})", hostile,
       "The device name made from the serial \"BDL\\x1b]0;owned\\x07\\x1b[2J<U+009B>31m\" is "
       "refused: it must not contain control characters."},
      {"escapes in a pattern", R"({"mode": "standard", "name": "desk-{serial}"})", "a\tb",
       "The device name made from the serial \"desk-a\\tb\" is refused: it must not contain "
       "control characters."},
      {"bidi override", R"({"mode": "standard"})",
       "VLM\xE2\x80\xAE"
       "10",
       "The device name made from the serial \"VLM<U+202E>10\" is refused: it must not contain "
       "control characters."},
      {"invalid UTF-8", R"({"mode": "standard"})", "VLM\xFF",
       "The device name made from the serial \"VLM\\xff\" is refused: it must be valid UTF-8."},
      {"empty serial", R"({"mode": "standard"})", "",
       "The device name made from the serial \"\" is refused: it must not be empty."},
  };
  for (const Case& c : cases) {
    // The file text is valid in every row, so reading succeeds and a refusal can come only from
    // resolve_answers, once the serial is known.
    const auto resolved = resolve_answers(*read(c.file), c.serial);
    if (!c.refusal) {
      EXPECT_TRUE(resolved) << c.what;
    } else {
      ASSERT_FALSE(resolved) << c.what;
      EXPECT_EQ(resolved.error(), *c.refusal) << c.what;
    }
  }
}

// "{port}" stands for the USB port path, or for nothing where the server gives none; what the
// serial brings in is never replaced again.
TEST(AnswersFile, ANameMayUseThePortBesideTheSerial) {
  struct Case {
    const char* name;
    std::string serial;
    std::optional<std::string> port;
    std::string expected;
  };
  // The last row shows that inserted text is not searched again: serial "{port}" in
  // "desk-{serial}" stays "desk-{port}", where replacing the serial first and the port afterwards
  // would give "desk-1-1". In the third row the port is unknown, so only its placeholder goes and
  // the dash before it stays.
  const Case cases[] = {
      {"desk-{serial}-{port}", "VLM01", "1-1.2", "desk-VLM01-1-1.2"},
      {"{port} {port}", "VLM01", "2-3", "2-3 2-3"},
      {"desk-{serial}-{port}", "10.0.0.5:5555", std::nullopt, "desk-10.0.0.5:5555-"},
      {"desk-{serial}", "{port}", "1-1", "desk-{port}"},
  };
  for (const Case& c : cases) {
    // The name is pasted into the JSON without escaping, so names in this table must not contain
    // quotes or backslashes.
    const std::string file = R"({"mode": "standalone", "name": ")" + std::string(c.name) + "\"}";
    const auto resolved = resolve_answers(*read(file), c.serial, c.port);
    ASSERT_TRUE(resolved) << c.name;
    EXPECT_EQ(resolved->device_name, c.expected) << c.name;
  }
  // A port alone never makes an empty name pass.
  const auto empty = resolve_answers(*read(R"({"mode": "standard", "name": "{port}"})"), "S");
  // With no port passed, "{port}" becomes nothing and the name is empty. The message quotes that
  // finished name, hence "" although the serial is "S".
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(),
            "The device name made from the serial \"\" is refused: it must not be empty.");
}

// The number of empty lines follows the groups asked. Standard mode has three (mode, name, boot
// logo) and expects two empty lines; standalone adds the hotspot and the app settings, making five
// groups and four empty lines.
TEST(AnswersTranscript, TheLinesAnAnsweredQuestionnaireLeaves) {
  const auto standard = *resolve_answers(*read(R"({"mode": "standard"})"), "VLM01");
  EXPECT_EQ(joined(answers_transcript(standard, false, false), false),
            " Select installation mode: Standard Velmora installation\n"
            " Enter a name for your device: VLM01\n"
            " Would you like to customize the boot logo? no\n");
  EXPECT_EQ(joined(answers_transcript(standard, false, false), true), "\n\n");

  // The file leaves out the SSID and two settings, so the transcript has to show the filled-in
  // values: Desk as the SSID, yes for the Wi-Fi information and 5 minutes.
  const auto standalone = *resolve_answers(*read(R"({"mode": "standalone", "name": "Desk",
      "hotspot": {"password": "it's s3cret"}, "bootLogo": {"path": "/srv/logo.jpg"},
      "appSettings": {"qrOnStart": false}})"),
                                           "VLM01");
  const auto pieces = answers_transcript(standalone, false, false);
  EXPECT_EQ(joined(pieces, false),
            " Select installation mode: Local standalone installation\n"
            " Enter a name for your device: Desk\n"
            " Would you like to set up the hotspot credentials? yes\n"
            " Enter Hotspot SSID: Desk\n"
            " Enter Hotspot password: [hidden]\n"
            " Would you like to customize the boot logo? yes\n"
            " Select a boot logo: Custom logo\n"
            "The logo should be a JPEG image with a resolution of 3200x1800 pixels.\n"
            "The image should be in landscape orientation and black and white colors.\n"
            " Enter the path to your custom boot logo: /srv/logo.jpg\n"
            " Would you like to configure the app settings? yes\n"
            " Would you like to show a QR code on startup for easy remote connection? no\n"
            " Would you like to show Wi-Fi information on the device? yes\n"
            " Enter the number of minutes of inactivity before the device automatically shuts "
            "down (0 to disable): 5\n");
  EXPECT_EQ(joined(pieces, true), "\n\n\n\n");
  // Joins both streams, so the password may not turn up in either. Searching for "s3cret" alone
  // also finds it when the apostrophe before it has been escaped or quoted.
  std::string all;
  for (const auto& piece : pieces) all += piece.text;
  EXPECT_EQ(all.find("s3cret"), std::string::npos);
  // Glyphs where emoji can be shown: the name glyph carries its own blank.
  const std::string with_glyphs = joined(answers_transcript(standard, true, false), false);
  EXPECT_TRUE(with_glyphs.starts_with("\xF0\x9F\x93\x8B Select installation mode: "));
  EXPECT_NE(with_glyphs.find("\xF0\x9F\x96\x8B\xEF\xB8\x8F  Enter a name"), std::string::npos);
}

TEST(AnswersFile, TheExamplesAreValid) {
  const auto env = [](const char* name) -> std::optional<std::string> {
    // Compares as string_view because == on two char pointers would compare addresses and not the
    // text. The value returned is ten bytes long, enough for the password rule.
    if (std::string_view(name) == "VELMORA_HOTSPOT_PASSWORD") return "lobby-pass";
    return std::nullopt;
  };
  int read_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VELMORA_EXAMPLES)) {
    if (!entry.path().filename().string().starts_with("answers-")) continue;
    // A file that cannot be opened leaves the text empty, which is not a JSON object, so the check
    // below fails and its message starts with the file's path.
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const auto answers = read_answers(entry.path().string(), text.str(), env, exists);
    EXPECT_TRUE(answers) << ::testing::PrintToString(answers.error());
    ++read_files;
  }
  // Without this count the test would pass when no file name matches and the loop checks nothing.
  // Adding or removing an answers- example means changing the number.
  EXPECT_EQ(read_files, 2);
}

}  // namespace
}  // namespace velmora::args

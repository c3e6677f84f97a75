// The questionnaire as the technician meets it: the real installer in a real terminal, each
// prompt answered by keys, the lines left behind compared exactly, and the answers checked where
// they end up, on the simulated display after the installation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "installer_session.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;
using tmuxharness::Terminal;

constexpr std::chrono::seconds kInstallTimeout{120};  // the whole sequence, sanitizers included

// The trailing slash is part of the value because app_file appends the bare file name to it, so
// "boot.jpg" gives ".../io.velmora.epaper/boot.jpg".
const std::string kAppFolder = "/sdcard/Android/media/io.velmora.epaper/";

// Prompt texts without their glyphs (the fixture runs the installer without WT_SESSION, so each
// starts with the blank that follows the missing glyph).
const std::string kMode = " Select installation mode";
// Menu items have no leading blank of their own: the two columns in front of them belong to the
// marker, "> " on the highlighted item and two blanks on the others.
const std::string kStandard = "Standard Velmora installation";
const std::string kStandalone = "Local standalone installation";
const std::string kName = " Enter a name for your device";
const std::string kHotspotGate = " Would you like to set up the hotspot credentials?";
const std::string kSsid = " Enter Hotspot SSID";
const std::string kPassword = " Enter Hotspot password";
const std::string kConfirm = " Confirm Hotspot password";
const std::string kLogoGate = " Would you like to customize the boot logo?";
const std::string kLogoMenu = " Select a boot logo";
const std::string kAdviceSize =
    "The logo should be a JPEG image with a resolution of 3200x1800 pixels.";
const std::string kAdviceColours =
    "The image should be in landscape orientation and black and white colors.";
const std::string kPath = " Enter the path to your custom boot logo";
const std::string kRetry = "This path does not exist. Do you want to try another one?";
const std::string kSettingsGate = " Would you like to configure the app settings?";
const std::string kQr = " Would you like to show a QR code on startup for easy remote connection?";
const std::string kWifi = " Would you like to show Wi-Fi information on the device?";
const std::string kMinutes =
    " Enter the number of minutes of inactivity before the device automatically shuts down (0 "
    "to disable)";
const std::string kTooShort = "error: Password must be at least 8 characters";
const std::string kMismatch = "error: Password mismatch";
const std::string kNotDigits = "error: Please enter a whole number of minutes, using digits only";
const std::string kTooLarge = "error: The number of minutes can be at most 255";

// The menu as it is first drawn, with the highlight on the first item. Tests that move the
// highlight spell the lines out again with the marker elsewhere.
const Lines kModeMenu = {kMode + ":", "> " + kStandard, "  " + kStandalone};
const Lines kLogoItems = {kLogoMenu + ":", "> Default logo", "  Minimal logo", "  Custom logo"};

std::string join(const Lines& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Waits until the last lines of the screen are `tail` (the screen's trailing blanks are trimmed,
// so "[Y/n] " is written "[Y/n]").
::testing::AssertionResult wait_for_tail(
    const Terminal& term, const Lines& tail,
    std::chrono::milliseconds timeout = tmuxharness::kDefaultTimeout) {
  // The steady clock keeps the time limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Declared outside the loop so that the failure message prints the same screen that was compared
  // last, not a newer one.
  Lines last;
  while (true) {
    last = term.lines();
    // The size test has to come first: with three lines in `tail` and two on the screen,
    // last.end() - tail.size() would point before the first line.
    if (last.size() >= tail.size() &&
        std::equal(tail.begin(), tail.end(), last.end() - tail.size())) {
      return ::testing::AssertionSuccess();
    }
    // Checked after the comparison, so the screen is read at least once even with a timeout of
    // zero, and once more after the final sleep.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ::testing::AssertionFailure()
         << "the screen did not end in\n"
         << join(tail) << "within " << timeout.count() << " ms; the screen:\n"
         << join(last);
}

// Waits for the prompt, then types `keys` (no Enter: yes/no questions take one key).
::testing::AssertionResult key(Terminal& term, const Lines& tail, std::string_view keys) {
  // Waiting first keeps the keys from landing in the previous question. If the prompt does not
  // appear, nothing is typed and the failure, with its screen, goes back to the caller's
  // ASSERT_TRUE.
  auto shown = wait_for_tail(term, tail);
  if (shown) term.type(keys);
  return shown;
}

// Waits for the prompt, then presses Enter.
::testing::AssertionResult enter(Terminal& term, const Lines& tail) {
  // Enter alone accepts what the prompt offers: the default in brackets, the capital letter of a
  // yes/no question or the highlighted menu item.
  auto shown = wait_for_tail(term, tail);
  if (shown) term.press({"Enter"});
  return shown;
}

// Waits for the prompt, types `text` and presses Enter once the line shows it (hidden entries
// show nothing, so there the prompt line itself is waited for again).
::testing::AssertionResult submit(Terminal& term, const Lines& tail, std::string_view text,
                                  bool hidden = false) {
  auto shown = wait_for_tail(term, tail);
  if (!shown) return shown;
  term.type(text);
  if (!hidden) {
    // The prompt's last blank was trimmed from `tail`; a typed text never ends in one here.
    Lines typed = tail;
    // The expected echo goes on the last line of the prompt, so `tail` must not be empty. For
    // example, "...your device [VLM4330A0001]:" with "Lobby 3" becomes "...your device
    // [VLM4330A0001]: Lobby 3".
    typed.back() += " " + std::string(text);
    shown = wait_for_tail(term, typed);
    if (!shown) return shown;
  }
  // Success means only that Enter was sent. Whether the entry was taken or refused shows in the
  // caller's next wait.
  term.press({"Enter"});
  return ::testing::AssertionSuccess();
}

// The capital letter marks the answer that Enter gives, so a test that waits for this text also
// checks the default.
std::string yes_no(const std::string& prompt, bool default_yes) {
  return prompt + (default_yes ? " [Y/n]" : " [y/N]");
}

// The lines from the answered mode question down to the first task line (exclusive): what the
// questionnaire left behind, with its separator lines and the entry's empty line after it.
Lines questionnaire_lines(const Terminal& term) {
  // Call this once "Papyrix" is on the screen. Without that line the loop runs to the end of the
  // screen, and without an answered mode question the result is empty.
  const Lines all = term.lines();
  Lines out;
  bool inside = false;
  for (const auto& line : all) {
    // The blank after the colon tells the answered line from the heading of the open menu, which
    // ends in the colon. Searching inside the line lets a glyph stand in front of the text.
    if (!inside && line.find("Select installation mode: ") != std::string::npos) inside = true;
    if (inside && line.find("Papyrix") != std::string::npos) break;
    if (inside) out.push_back(line);
  }
  return out;
}

// The bytes of a file in the app's folder on the display, or nullopt.
std::optional<std::string> app_file(InstallerSession& session, const std::string& name) {
  // A missing file stays distinct from an empty one. Callers that compare only a size use
  // value_or(""), so a missing file fails the check with size 0 instead of throwing.
  auto file = session.device().file(kAppFolder + name);
  if (!file) return std::nullopt;
  return file->bytes;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

// Waits for the final report, leaves with Enter and expects status 0.
void finish_installation(Terminal& term) {
  // A fatal failure here leaves only this helper. The calling test goes on with its own checks
  // after it.
  ASSERT_TRUE(term.wait_for_text("Press Enter to exit...", kInstallTimeout));
  EXPECT_NE(term.screen().find("Installation completed successfully!"), std::string::npos)
      << term.screen();
  // The installer stays at this prompt until a key arrives, so the exit status can be read only
  // after Enter.
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
}

TEST(Questionnaire, StandardInstallationAsksModeNameAndLogoOnly) {
  InstallerSession session;
  auto& term = session.terminal();
  // Taken before the first key, so that the comparison at the end covers the whole run.
  const auto tether_before = session.device().hotspot();

  // Escape and "q" leave the menu open with its highlight where it was: the "k" typed after them
  // still moves it back to the first item.
  ASSERT_TRUE(key(term, kModeMenu, "j"));
  // This wait proves that the highlight has moved. Without it, the later wait for kModeMenu could
  // match the menu as first drawn, before any of the keys had taken effect.
  ASSERT_TRUE(wait_for_tail(term, {kMode + ":", "  " + kStandard, "> " + kStandalone}));
  term.press({"Escape"});
  term.type("q");
  term.type("k");
  ASSERT_TRUE(enter(term, kModeMenu));
  ASSERT_TRUE(submit(term, {kName + " [VLM4330A0001]:"}, "Lobby 3"));
  ASSERT_TRUE(enter(term, {yes_no(kLogoGate, true)}));
  ASSERT_TRUE(enter(term, kLogoItems));
  ASSERT_TRUE(term.wait_for_text("Papyrix"));

  // An exact comparison also proves that nothing else was asked. Each menu has shrunk to its
  // heading and the chosen item, and an empty line closes each group of questions.
  EXPECT_EQ(questionnaire_lines(term),
            (Lines{kMode + ": " + kStandard, "", kName + ": Lobby 3", "", kLogoGate + " yes",
                   kLogoMenu + ": Default logo", ""}));
  finish_installation(term);

  // Read after the installation has ended, so the two searches also cover what the tasks printed.
  // The words come from the hotspot and settings gates, which this mode must not show.
  const std::string screen = term.screen();
  EXPECT_EQ(screen.find("hotspot"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("app settings"), std::string::npos) << screen;
  // The mode is written to the display in both cases, here as false, while settings.json appears
  // only when the settings were configured.
  EXPECT_EQ(app_file(session, "standalone.json"), R"({"enabled":false})");
  EXPECT_EQ(app_file(session, "settings.json"), std::nullopt);
  // The size identifies the bundled picture: 68950 bytes is the default logo, 59786 the minimal
  // one. A change to either picture means changing these numbers in several tests.
  EXPECT_EQ(app_file(session, "boot.jpg").value_or("").size(), 68950u);
  const auto state = session.device().snapshot();
  // No input events and no tethering screen among the started activities show that the hotspot was
  // not touched on the way, beyond its final state being the same.
  EXPECT_TRUE(state.input.empty());
  for (const auto& activity : state.started_activities) {
    EXPECT_EQ(activity.find("TetherSettings"), std::string::npos);
  }
  EXPECT_EQ(session.device().hotspot(), tether_before);
}

// Walks through every gate with "yes" and makes each checked entry fail before it succeeds, so
// both the repeated prompts and the final, collapsed lines are covered.
TEST(Questionnaire, LocalStandaloneWithTypedAnswersAndRefusedEntries) {
  InstallerSession session;
  auto& term = session.terminal();
  // Contains blanks, which must reach the display unchanged, and at 13 characters is well over the
  // minimum of 8. The text must not show up anywhere on the screen, which is checked at the end.
  const std::string passphrase = "grey heron 42";

  ASSERT_TRUE(key(term, kModeMenu, "j"));
  ASSERT_TRUE(enter(term, {kMode + ":", "  " + kStandard, "> " + kStandalone}));
  ASSERT_TRUE(submit(term, {kName + " [VLM4330A0001]:"}, "Foyer Nord"));
  ASSERT_TRUE(key(term, {yes_no(kHotspotGate, true)}, "y"));
  // The device name just typed is the SSID's default; a typed SSID replaces it.
  ASSERT_TRUE(submit(term, {kSsid + " [Foyer Nord]:"}, "Lobby Guest"));

  // Seven characters: refused by length, and the confirmation is not asked.
  ASSERT_TRUE(submit(term, {kPassword + ":"}, "short77", true));
  ASSERT_TRUE(wait_for_tail(term, {kPassword + ": [hidden]", kTooShort, kPassword + ":"}));
  EXPECT_EQ(term.screen().find("Confirm"), std::string::npos);
  // Plain screen text carries no colours, so the red is checked in the output with escapes: it
  // starts after "error: ", at the message itself.
  EXPECT_NE(term.screen_with_escapes().find("error: \x1b[31mPassword must be at least 8"),
            std::string::npos)
      << term.screen_with_escapes();
  // A mismatched confirmation asks for the first passphrase again.
  ASSERT_TRUE(submit(term, {kTooShort, kPassword + ":"}, passphrase, true));
  // The added "!" keeps the second entry longer than 8 characters, so only the difference between
  // the two can cause the refusal.
  ASSERT_TRUE(submit(term, {kPassword + ": [hidden]", kConfirm + ":"}, passphrase + "!", true));
  ASSERT_TRUE(wait_for_tail(
      term, {kPassword + ": [hidden]", kConfirm + ": [hidden]", kMismatch, kPassword + ":"}));
  // The message in `tail` ties this wait to the prompt after the mismatch. The prompt line alone
  // reads the same in each round.
  ASSERT_TRUE(submit(term, {kMismatch, kPassword + ":"}, passphrase, true));
  ASSERT_TRUE(submit(term, {kPassword + ": [hidden]", kConfirm + ":"}, passphrase, true));

  // The passphrase loop collapses to one line.
  ASSERT_TRUE(key(
      term, {kSsid + ": Lobby Guest", kPassword + ": [hidden]", "", yes_no(kLogoGate, true)}, "y"));
  ASSERT_TRUE(key(term, kLogoItems, "j"));
  ASSERT_TRUE(enter(term, {kLogoMenu + ":", "  Default logo", "> Minimal logo", "  Custom logo"}));
  ASSERT_TRUE(key(term, {yes_no(kSettingsGate, true)}, "Y"));
  ASSERT_TRUE(key(term, {yes_no(kQr, true)}, "n"));
  ASSERT_TRUE(key(term, {yes_no(kWifi, true)}, "y"));

  // Refused minutes, each with its message above a fresh prompt, then one that is taken.
  struct Refused {
    const char* typed;
    const std::string& message;
  };
  // 256 is the first value above the limit. A sign without digits, a minus, a fraction, a leading
  // blank and a unit all count as not being digits, while AcceptedMinutes shows that "+7" is
  // taken.
  const Refused refused[] = {{"256", kTooLarge},   {"-1", kNotDigits}, {"1.5", kNotDigits},
                             {"999", kTooLarge},   {" 5", kNotDigits}, {"+", kNotDigits},
                             {"5 min", kNotDigits}};
  Lines prompt = {kMinutes + " [5]:"};
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string("typed \"") + r.typed + "\"");
    ASSERT_TRUE(submit(term, prompt, r.typed));
    // The next round expects the message of the entry just refused: after "256" the tail is
    // kTooLarge and the fresh prompt. The typed text must be gone from the prompt line, so the
    // wait cannot match the old screen even when two refusals in a row share a message.
    prompt = {r.message, kMinutes + " [5]:"};
    ASSERT_TRUE(wait_for_tail(term, prompt));
  }
  // Leading zeros are allowed. The screen keeps the spelling "007", while the settings file gets
  // the number 7.
  ASSERT_TRUE(submit(term, prompt, "007"));
  ASSERT_TRUE(term.wait_for_text("Papyrix"));

  // Refused minutes and their messages leave no trace: only the accepted entry remains, on one
  // line.
  EXPECT_EQ(questionnaire_lines(term),
            (Lines{kMode + ": " + kStandalone, "", kName + ": Foyer Nord", "",
                   kHotspotGate + " yes", kSsid + ": Lobby Guest", kPassword + ": [hidden]", "",
                   kLogoGate + " yes", kLogoMenu + ": Minimal logo", "", kSettingsGate + " yes",
                   kQr + " no", kWifi + " yes", kMinutes + ": 007", ""}));
  finish_installation(term);

  EXPECT_EQ(term.screen().find(passphrase), std::string::npos) << term.screen();
  // Compared as text, so key order and the absence of blanks matter. historyLength is never asked
  // for, yet it is part of the file with the value 20.
  EXPECT_EQ(app_file(session, "settings.json"),
            R"({"name":"Foyer Nord","qrOnStart":false,"showWifiInfo":true,)"
            R"("historyLength":20,"autoShutdown":7})");
  EXPECT_EQ(app_file(session, "standalone.json"), R"({"enabled":true})");
  EXPECT_EQ(app_file(session, "boot.jpg").value_or("").size(), 59786u);
  EXPECT_EQ(session.device().hotspot(), std::make_pair(std::string("Lobby Guest"), passphrase));
}

// Enter at every question but the passphrase: the gates' default follows whether the app already
// owns the display, and the serial becomes the device name, the SSID and the settings' name.
struct EnterOnlyCase {
  const char* scenario;
  const char* serial;
  // Also decides which questions the test expects, since a gate answered "no" skips the ones
  // behind it.
  bool gates_default_yes;
  // googletest finds this friend by argument lookup and prints the scenario name in its messages
  // instead of the raw bytes of the struct.
  friend void PrintTo(const EnterOnlyCase& c, std::ostream* os) { *os << c.scenario; }
};

class EnterOnly : public ::testing::TestWithParam<EnterOnlyCase> {};

TEST_P(EnterOnly, GatesFollowTheDeviceOwnerAndTheSerialIsTheName) {
  const auto& c = GetParam();
  InstallerSession session({.scenario = c.scenario});
  auto& term = session.terminal();
  const std::string serial = c.serial;
  const bool yes = c.gates_default_yes;
  const auto tether_before = session.device().hotspot();
  const std::string passphrase = "Kiosk-Pass-77";

  // The one answer besides the passphrase that is not plain Enter: the highlighted standard mode
  // would ask neither for the hotspot nor for the settings.
  ASSERT_TRUE(key(term, kModeMenu, "j"));
  ASSERT_TRUE(enter(term, {kMode + ":", "  " + kStandard, "> " + kStandalone}));
  ASSERT_TRUE(enter(term, {kName + " [" + serial + "]:"}));
  ASSERT_TRUE(enter(term, {yes_no(kHotspotGate, yes)}));
  if (yes) {
    ASSERT_TRUE(enter(term, {kSsid + " [" + serial + "]:"}));
    ASSERT_TRUE(submit(term, {kPassword + ":"}, passphrase, true));
    ASSERT_TRUE(submit(term, {kPassword + ": [hidden]", kConfirm + ":"}, passphrase, true));
  }
  ASSERT_TRUE(enter(term, {yes_no(kLogoGate, yes)}));
  if (yes) {
    ASSERT_TRUE(enter(term, kLogoItems));
  }
  ASSERT_TRUE(enter(term, {yes_no(kSettingsGate, yes)}));
  if (yes) {
    // The questions behind a gate default to yes whatever the gate's own default is, but they are
    // reached only when the gate was answered "yes".
    ASSERT_TRUE(enter(term, {yes_no(kQr, true)}));
    ASSERT_TRUE(enter(term, {yes_no(kWifi, true)}));
    ASSERT_TRUE(enter(term, {kMinutes + " [5]:"}));
  }
  ASSERT_TRUE(term.wait_for_text("Papyrix"));

  Lines expected = {kMode + ": " + kStandalone, "", kName + ": " + serial, ""};
  const Lines answered_yes = {kHotspotGate + " yes",
                              kSsid + ": " + serial,
                              kPassword + ": [hidden]",
                              "",
                              kLogoGate + " yes",
                              kLogoMenu + ": Default logo",
                              "",
                              kSettingsGate + " yes",
                              kQr + " yes",
                              kWifi + " yes",
                              kMinutes + ": 5",
                              ""};
  const Lines answered_no = {kHotspotGate + " no",  "", kLogoGate + " no", "",
                             kSettingsGate + " no", ""};
  // Both arms are existing Lines objects of the same type, so the loop runs over the chosen one
  // without a copy.
  for (const auto& line : yes ? answered_yes : answered_no) expected.push_back(line);
  EXPECT_EQ(questionnaire_lines(term), expected);
  finish_installation(term);

  EXPECT_EQ(app_file(session, "standalone.json"), R"({"enabled":true})");
  if (yes) {
    EXPECT_EQ(app_file(session, "settings.json"),
              R"({"name":")" + serial +
                  R"(","qrOnStart":true,"showWifiInfo":true,"historyLength":20,"autoShutdown":5})");
    EXPECT_EQ(app_file(session, "boot.jpg").value_or("").size(), 68950u);
    EXPECT_EQ(session.device().hotspot(), std::make_pair(serial, passphrase));
  } else {
    // Declined gates must leave the display as it was: no settings, no picture, the same hotspot
    // as before and no input events. Only the mode file is written.
    EXPECT_EQ(app_file(session, "settings.json"), std::nullopt);
    EXPECT_EQ(app_file(session, "boot.jpg"), std::nullopt);
    EXPECT_EQ(session.device().hotspot(), tether_before);
    EXPECT_TRUE(session.device().snapshot().input.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Questionnaire, EnterOnly,
                         ::testing::Values(EnterOnlyCase{"fresh.json", "VLM4330A0001", true},
                                           EnterOnlyCase{"provisioned.json", "VLM4330A0002",
                                                         false}),
                         [](const auto& info) {
                           // The test name comes from the flag alone. googletest requires unique
                           // names, so a third case would need a name built from something else.
                           return info.param.gates_default_yes ? "FreshDisplay"
                                                               : "ProvisionedDisplay";
                         });

// Accepted minute entries at the range's ends and in their unusual spellings, each checked in
// the settings file the display receives.
struct MinutesCase {
  // Becomes the end of the test's name, so it may hold only letters and digits.
  const char* name;
  const char* typed;
  int minutes;
  friend void PrintTo(const MinutesCase& c, std::ostream* os) { *os << '"' << c.typed << '"'; }
};

class AcceptedMinutes : public ::testing::TestWithParam<MinutesCase> {};

TEST_P(AcceptedMinutes, ReachTheSettingsFile) {
  InstallerSession session;
  auto& term = session.terminal();
  ASSERT_TRUE(key(term, kModeMenu, "j"));
  ASSERT_TRUE(enter(term, {kMode + ":", "  " + kStandard, "> " + kStandalone}));
  ASSERT_TRUE(enter(term, {kName + " [VLM4330A0001]:"}));
  // Together with the "N" below, this shows that either case of the letter is taken. Both answers
  // also shorten the way to the minutes.
  ASSERT_TRUE(key(term, {yes_no(kHotspotGate, true)}, "n"));
  ASSERT_TRUE(key(term, {yes_no(kLogoGate, true)}, "N"));
  ASSERT_TRUE(enter(term, {yes_no(kSettingsGate, true)}));
  ASSERT_TRUE(enter(term, {yes_no(kQr, true)}));
  ASSERT_TRUE(enter(term, {yes_no(kWifi, true)}));
  ASSERT_TRUE(submit(term, {kMinutes + " [5]:"}, GetParam().typed));
  // The settings file can be read as soon as this task reports success, so the test does not wait
  // for the rest of the installation.
  ASSERT_TRUE(term.wait_for_text("App settings configured", kInstallTimeout));
  // The screen shows the entry as typed and the file shows its value: "+7" here, 7 below. The
  // newlines in the search also prove that the entry is the last of its group.
  EXPECT_NE(term.screen().find(kWifi + " yes\n" + kMinutes + ": " + GetParam().typed + "\n\n"),
            std::string::npos)
      << term.screen();
  EXPECT_EQ(app_file(session, "settings.json"),
            R"({"name":"VLM4330A0001","qrOnStart":true,"showWifiInfo":true,"historyLength":20,)"
            R"("autoShutdown":)" +
                std::to_string(GetParam().minutes) + "}");
}

// The two ends of the accepted range, 0 to 255, and a spelling with a sign. The refused neighbour
// 256 is covered by the test with refused entries.
INSTANTIATE_TEST_SUITE_P(Questionnaire, AcceptedMinutes,
                         ::testing::Values(MinutesCase{"Zero", "0", 0},
                                           MinutesCase{"Largest", "255", 255},
                                           MinutesCase{"LeadingPlus", "+7", 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reaches the logo menu of a standard installation.
::testing::AssertionResult to_logo_menu(Terminal& term) {
  // Each step returns its own failure, so the caller's ASSERT_TRUE prints the screen at the
  // question that did not appear. The menu is left open with its first item highlighted.
  if (auto shown = enter(term, kModeMenu); !shown) return shown;
  if (auto shown = enter(term, {kName + " [VLM4330A0001]:"}); !shown) return shown;
  if (auto shown = enter(term, {yes_no(kLogoGate, true)}); !shown) return shown;
  return wait_for_tail(term, kLogoItems);
}

TEST(Questionnaire, MissingCustomLogoPathsLeadBackToTheMenu) {
  InstallerSession session;
  auto& term = session.terminal();
  const std::string missing = (session.temp_dir() / "no such logo.jpg").string();
  const std::string existing = (session.temp_dir() / "logo.jpg").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the installer looks for it.
  std::ofstream(existing) << "a file that exists";

  ASSERT_TRUE(to_logo_menu(term));
  // Escape and "q" are ignored here too; Up wraps from the first item to the last.
  term.press({"Escape"});
  term.type("q");
  term.press({"Up"});
  ASSERT_TRUE(enter(term, {kLogoMenu + ":", "  Default logo", "  Minimal logo", "> Custom logo"}));

  // Starts at the logo gate's answer, so a match also proves that nothing from an earlier attempt
  // is left between the menu's answer and the advice.
  const Lines path_question = {kLogoGate + " yes", kLogoMenu + ": Custom logo", kAdviceSize,
                               kAdviceColours, kPath + ":"};
  // Enter on the empty path line is not an answer: the path typed next still lands on it.
  ASSERT_TRUE(enter(term, path_question));
  // The advice is drawn dim, which plain screen text cannot show.
  EXPECT_NE(term.screen_with_escapes().find("\x1b[2m" + kAdviceSize), std::string::npos)
      << term.screen_with_escapes();
  ASSERT_TRUE(submit(term, path_question, missing));
  ASSERT_TRUE(
      enter(term, {kAdviceSize, kAdviceColours, kPath + ": " + missing, kRetry + " [Y/n]"}));

  // "Yes" erases the four lines and asks anew below the menu's answer, advice included.
  ASSERT_TRUE(submit(term, path_question, "\"" + existing + "\""));
  EXPECT_EQ(count(term.screen(), kAdviceSize), 1u) << term.screen();
  // Quotes are not removed: they count as part of the path, so even a file that exists is reported
  // as missing when its path is typed in quotes.
  ASSERT_TRUE(
      key(term, {kAdviceSize, kAdviceColours, kPath + ": \"" + existing + "\"", kRetry + " [Y/n]"},
          "n"));

  // "No" brings the menu back under the earlier answer, first item highlighted.
  Lines again = {kLogoGate + " yes", kLogoMenu + ": Custom logo"};
  // Two answered lines and the four lines of the menu make six lines, which must follow one
  // another without a gap.
  again.insert(again.end(), kLogoItems.begin(), kLogoItems.end());
  ASSERT_TRUE(key(term, again, "j"));
  ASSERT_TRUE(enter(term, {kLogoMenu + ":", "  Default logo", "> Minimal logo", "  Custom logo"}));
  ASSERT_TRUE(term.wait_for_text("Papyrix"));
  // Both logo answers stay on the screen, while the advice, the refused path and the retry
  // question are gone. The size checked below shows that the later answer is the one carried out.
  EXPECT_EQ(questionnaire_lines(term),
            (Lines{kMode + ": " + kStandard, "", kName + ": VLM4330A0001", "", kLogoGate + " yes",
                   kLogoMenu + ": Custom logo", kLogoMenu + ": Minimal logo", ""}));
  finish_installation(term);
  EXPECT_EQ(app_file(session, "boot.jpg").value_or("").size(), 59786u);
}

TEST(Questionnaire, ExistingCustomPathsAreTakenAsTyped) {
  // A PNG is accepted without comment and sent as it is; a folder exists too, so it is taken, and
  // only opening it for the transfer fails.
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "PNG file");
    // Created inside the loop, so each pass gets a display and a folder of its own and the second
    // does not see the first one's files.
    InstallerSession session;
    auto& term = session.terminal();
    const std::string path = (session.temp_dir() / (folder ? "logos" : "my logo.png")).string();
    std::string bytes = "\x89PNG\r\n\x1a\n";
    // Multiplying by 7 and keeping the low byte runs through all 256 values, for example 36 gives
    // 252 and 37 gives 3. Zero bytes and line ends are among them, so a transfer that cuts or
    // converts text would show.
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7);
    if (folder) {
      std::filesystem::create_directory(path);
    } else {
      std::ofstream(path, std::ios::binary) << bytes;
    }

    ASSERT_TRUE(to_logo_menu(term));
    term.type("k");
    ASSERT_TRUE(
        enter(term, {kLogoMenu + ":", "  Default logo", "  Minimal logo", "> Custom logo"}));
    ASSERT_TRUE(submit(term, {kAdviceColours, kPath + ":"}, path));
    ASSERT_TRUE(term.wait_for_text("Papyrix"));
    EXPECT_EQ(
        questionnaire_lines(term),
        (Lines{kMode + ": " + kStandard, "", kName + ": VLM4330A0001", "", kLogoGate + " yes",
               kLogoMenu + ": Custom logo", kAdviceSize, kAdviceColours, kPath + ": " + path, ""}));
    // The installation has already begun when opening the folder fails. The installer then ends
    // with status 1 without waiting for Enter, so no key is sent here.
    if (folder) {
      EXPECT_EQ(term.wait_for_exit(kInstallTimeout), 1);
      EXPECT_NE(term.screen().find("Can't configure boot logo"), std::string::npos)
          << term.screen();
      EXPECT_EQ(app_file(session, "boot.jpg"), std::nullopt);
    } else {
      finish_installation(term);
      // The same bytes arrive under the fixed name boot.jpg, although the file is a PNG.
      EXPECT_EQ(app_file(session, "boot.jpg"), bytes);
    }
  }
}

TEST(Questionnaire, StandardErrorInAFileAbortsBeforeAnyQuestion) {
  // The display is there, but the installer is not started, because this test has to launch it
  // with its own redirection.
  InstallerSession session({.start_installer = false});
  const auto before = session.device().snapshot();
  const std::string err_file = (session.temp_dir() / "stderr.txt").string();
  // "sh" becomes $0 and the file $1. After the shift, "$@" is the installer's command, and passing
  // the path as an argument avoids quoting it. Only standard error is redirected, and exec puts
  // the installer in the shell's place, so its exit status is the one seen.
  std::vector<std::string> command = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh",
                                      err_file};
  // begin() and end() come from two calls, so command() must give the same container both times.
  command.insert(command.end(), session.command().begin(), session.command().end());
  Terminal term({.command = command, .env = session.environment()});

  EXPECT_EQ(term.wait_for_exit(kInstallTimeout), 2);
  std::ifstream in(err_file);
  const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the end is compared, so other output on standard error may come before the message.
  EXPECT_TRUE(err.ends_with("Installation aborted: not a terminal\n")) << err;
  const std::string screen = term.screen();
  // The display's details are printed before the abort, so the check for a terminal comes after
  // the connection but before the first question.
  EXPECT_NE(screen.find("Android:   11"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Select installation mode"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Press Enter to exit"), std::string::npos) << screen;

  const auto after = session.device().snapshot();
  EXPECT_FALSE(after.has_package("io.velmora.epaper"));
  EXPECT_EQ(after.packages.at("com.google.android.webview").version_name,
            before.packages.at("com.google.android.webview").version_name);
  EXPECT_EQ(after.settings, before.settings);
  EXPECT_EQ(after.properties, before.properties);
  EXPECT_TRUE(after.input.empty());
  EXPECT_TRUE(after.started_activities.empty());
  // Finds files that were added. Files that were changed or removed are not noticed by this loop.
  for (const auto& [path, file] : after.files) EXPECT_TRUE(before.files.contains(path)) << path;
}

TEST(Questionnaire, FailedDeviceOwnerQueryIsReportedBeforeAnyQuestion) {
  // The scenario can be JSON text as well as a file name. This one makes the device owner query
  // fail with a chosen message and leaves the requests before it alone.
  InstallerSession session(
      {.scenario = R"({"devices": [{"serial": "VLM4330A0001"}], "faults": {"fail": [)"
                   R"({"request": "shell,v2,TERM=xterm-256color,raw:dumpsys device_policy",)"
                   R"( "message": "device offline"}]}})"});
  auto& term = session.terminal();
  ASSERT_TRUE(term.wait_for_text("Press Enter to exit..."));
  // One search across several lines proves the order and that nothing stands between the display's
  // details and the report: three newlines in a row are two empty lines, with no question in them.
  EXPECT_NE(term.screen().find("     Android:   11\n\n\n Installation failed:\nADB request failed "
                               "- device offline\nPress Enter to exit..."),
            std::string::npos)
      << term.screen();
  term.press({"Enter"});
  // A failure reported this way waits for Enter and ends with status 0, unlike the abort without a
  // terminal, which ends with 2.
  EXPECT_EQ(term.wait_for_exit(), 0);
}

TEST(Questionnaire, GlyphsOpenThePromptsInAnEmojiTerminal) {
  InstallerSession session({.env = {{"WT_SESSION", "5f0d2c4e-8a61-4f3b-9d0e-2b7c1a9e4d10"}}});
  auto& term = session.terminal();
  const std::string existing = (session.temp_dir() / "logo.jpg").string();
  std::ofstream(existing) << "a logo";
  const std::string menu = "\xF0\x9F\x93\x8B Select installation mode";
  // Spacing after the glyphs is not uniform: two blanks follow this one and a single blank follows
  // the one of the path prompt. The comparison is exact, so both are written out in full.
  const std::string name = "\xF0\x9F\x96\x8B\xEF\xB8\x8F  Enter a name for your device";
  // Holds the glyph alone, because the question constants begin with the blank that separates them
  // from it.
  const std::string ask = "\xE2\x9D\x94";
  // U+1F6DC is newer than the width tables tmux 3.3 relies on, so tmux drops it from its cells;
  // only the rest of that line can be seen here.
  const std::string ssid = kSsid;
  const std::string password = "\xF0\x9F\x94\x92 Enter Hotspot password";
  const std::string confirm = "\xF0\x9F\x94\x8F Confirm Hotspot password";
  const std::string logo_menu = "\xF0\x9F\x93\x8B Select a boot logo";
  const std::string path = "\xF0\x9F\x96\xBC\xEF\xB8\x8F Enter the path to your custom boot logo";
  const std::string minutes = "\xE2\x8F\xB0" + kMinutes;

  ASSERT_TRUE(key(term, {menu + ":", "> " + kStandard, "  " + kStandalone}, "j"));
  ASSERT_TRUE(enter(term, {menu + ":", "  " + kStandard, "> " + kStandalone}));
  ASSERT_TRUE(enter(term, {name + " [VLM4330A0001]:"}));
  ASSERT_TRUE(enter(term, {ask + yes_no(kHotspotGate, true)}));
  ASSERT_TRUE(enter(term, {ssid + " [VLM4330A0001]:"}));
  ASSERT_TRUE(submit(term, {password + ":"}, "Kiosk-Pass-77", true));
  ASSERT_TRUE(submit(term, {password + ": [hidden]", confirm + ":"}, "Kiosk-Pass-77", true));
  ASSERT_TRUE(enter(term, {ask + yes_no(kLogoGate, true)}));
  ASSERT_TRUE(
      key(term, {logo_menu + ":", "> Default logo", "  Minimal logo", "  Custom logo"}, "k"));
  ASSERT_TRUE(enter(term, {logo_menu + ":", "  Default logo", "  Minimal logo", "> Custom logo"}));
  ASSERT_TRUE(submit(term, {path + ":"}, existing));
  ASSERT_TRUE(enter(term, {ask + yes_no(kSettingsGate, true)}));
  ASSERT_TRUE(enter(term, {ask + yes_no(kQr, true)}));
  ASSERT_TRUE(enter(term, {ask + yes_no(kWifi, true)}));
  ASSERT_TRUE(enter(term, {minutes + " [5]:"}));
  // The prompts are all answered at this point, so the test stops here and does not wait for the
  // installation to finish.
  ASSERT_TRUE(term.wait_for_text("Papyrix"));
  EXPECT_EQ(questionnaire_lines(term),
            (Lines{menu + ": " + kStandalone, "", name + ": VLM4330A0001", "",
                   ask + kHotspotGate + " yes", ssid + ": VLM4330A0001", password + ": [hidden]",
                   "", ask + kLogoGate + " yes", logo_menu + ": Custom logo", kAdviceSize,
                   kAdviceColours, path + ": " + existing, "", ask + kSettingsGate + " yes",
                   ask + kQr + " yes", ask + kWifi + " yes", minutes + ": 5", ""}));
}

}  // namespace
}  // namespace e2e

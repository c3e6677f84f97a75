// Whole installations as the technician sees them: the real installer in a real terminal,
// answered with keys, against the simulated display and the test package server. Each test
// checks the task lines on the screen and what the display holds afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "installer_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using devicesim::DeviceState;
using devicesim::InputEvent;
using namespace std::chrono_literals;

// A whole run includes two downloads and the tethering pauses; sanitizer builds are slow.
constexpr auto kRunTimeout = 120s;

// The build supplies this path as a macro, so the asset comparisons work from any current
// directory.
const fs::path kSourceRoot = VELMORA_SOURCE_DIR;
const std::string kApp = "io.velmora.epaper";
const std::string kBetaApp = "io.velmora.epaper.beta";
const std::string kWebview = "com.google.android.webview";
const std::string kTrichrome = "com.google.android.trichromelibrary";
// Compared as a whole vector with what granted() returns, so order counts as well as content. Keep
// the entries in alphabetical order when adding one.
const std::vector<std::string> kBasePermissions = {
    "android.permission.ACCESS_COARSE_LOCATION", "android.permission.ACCESS_FINE_LOCATION",
    "android.permission.READ_EXTERNAL_STORAGE", "android.permission.WRITE_EXTERNAL_STORAGE"};
// The first newline ends the last task line and the second leaves the empty line, because joined()
// adds nothing after its last entry. A different pause text here would fail each test that uses
// expect_completed.
const char* const kFinalReport =
    "\n\n Installation completed successfully!\nPress Enter to exit...\n";

// Copies the whole file through a string stream in binary mode, so zero bytes and line ends
// survive. A file that can't be opened gives an empty string rather than an error, so a wrong path
// shows up as a size or content mismatch.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces any earlier content. The stream is a temporary that closes at the end of the statement,
// so the bytes are in the file before the caller goes on, for example to start the installer.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A path on the display, not on the host. It has no trailing slash, so callers append "/boot.jpg"
// and the like.
std::string app_folder(const std::string& package) {
  return "/sdcard/Android/media/" + package;
}

// The installer's private download folder under the session's TMPDIR, made as it makes it.
fs::path download_folder(InstallerSession& session) {
  // With an effective user id of 1000 the folder is velmora-1000. A mismatch with the installer's
  // own naming would make the tests seed and inspect a folder it never uses.
  const fs::path folder = session.temp_dir() / ("velmora-" + std::to_string(geteuid()));
  // An existing folder is accepted, so the function serves both to plant files before a run and to
  // look at what a run left.
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  return folder;
}

// One answer: wait for the prompt, type the text literally, then press the keys.
struct Answer {
  // Matched as part of the screen text, so a fragment such as "shuts down" is enough.
  std::string prompt;
  std::string text = {};
  // Left out, this means a single Enter. An explicit {} presses nothing after the text, as for the
  // yes/no questions that the letter "n" answers by itself.
  std::vector<std::string> keys = {"Enter"};
};

// Goes strictly in step with the installer: nothing is sent until its prompt is on the screen.
// ASSERT_TRUE leaves only this function, so when a prompt doesn't show up the failure is recorded
// and the remaining answers are not sent.
void answer(tmuxharness::Terminal& term, const std::vector<Answer>& answers) {
  for (const auto& a : answers) {
    ASSERT_TRUE(term.wait_for_text(a.prompt));
    if (!a.text.empty()) term.type(a.text);
    for (const auto& key : a.keys) term.press({key});
  }
}

// Standard mode, the serial as the name, and the boot logo gate answered with `logo` ("n" for
// none, or the menu keys that pick a logo after the gate's default yes).
std::vector<Answer> standard_answers(std::vector<std::string> logo_keys) {
  // Both entries use the default Enter: the first takes the preselected mode, the second the
  // suggested name.
  std::vector<Answer> answers = {{"Select installation mode:"}, {"Enter a name for your device"}};
  // An empty list means no logo, which also means no "Select a boot logo:" menu, so waiting for
  // that prompt here would time out.
  if (logo_keys.empty()) {
    answers.push_back({"customize the boot logo?", "n", {}});
  } else {
    // Enter alone relies on the gate's default being yes. On a display the app already owns the
    // default is no, and this list doesn't fit.
    answers.push_back({"customize the boot logo?"});
    answers.push_back({"Select a boot logo:", "", std::move(logo_keys)});
  }
  return answers;
}

// The break goes before each line except the first, so {"a", "b"} becomes "a\nb" with no newline
// at the end. The callers add what surrounds the block.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// Joins with single spaces and no quoting, so {"dpm", "set-device-owner"} becomes "dpm
// set-device-owner". That suits comparison with an expected string; it can't be split back when a
// word contains a space.
std::string words(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& word : argv) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Waits for the final report and checks that the screen ends with the task lines (after the
// questionnaire's last line and one empty line), the report and the pause; then presses Enter.
void expect_completed(tmuxharness::Terminal& term, const std::vector<std::string>& tasks) {
  // Waiting for the pause first means the screen is read while the installer stands still, with
  // its task lines complete.
  ASSERT_TRUE(term.wait_for_text("Press Enter to exit...", kRunTimeout));
  const std::string screen = term.screen();
  // The leading empty line fixes where the block starts: an unexpected extra task line before,
  // between or after the listed ones breaks the match, not just a missing one.
  EXPECT_TRUE(screen.ends_with("\n\n" + joined(tasks) + kFinalReport)) << screen;
  term.press({"Enter"});
  // The exit code can be read only after Enter, since a successful run holds at the pause until
  // then.
  EXPECT_EQ(term.wait_for_exit(), 0);
}

// Waits for the installer to end after a failed task and checks the screen's last lines: the
// task lines that ran, the failed one, and a diagnostic starting with `diagnostic_start`.
void expect_failed(tmuxharness::Terminal& term, const std::vector<std::string>& tasks,
                   const std::string& diagnostic_start) {
  // No key is sent here: a failed run has to end by itself with code 1, and only then is the
  // screen final.
  EXPECT_EQ(term.wait_for_exit(kRunTimeout), 1);
  std::string screen = term.screen();
  // Without this a closing newline would be the last break found below, and the diagnostic would
  // come out empty.
  if (screen.ends_with('\n')) screen.pop_back();
  const auto last_break = screen.rfind('\n');
  // Stops before the substr calls, which need a real position to cut at.
  ASSERT_NE(last_break, std::string::npos) << screen;
  // Everything after the last break counts as the diagnostic, so it must stand on one line of the
  // screen. For a screen ending in "...\n   Can't set time settings\nAdbClient(...", the cut
  // leaves the failed task as the end of the first part.
  EXPECT_TRUE(screen.substr(last_break + 1).starts_with(diagnostic_start)) << screen;
  EXPECT_TRUE(screen.substr(0, last_break).ends_with("\n\n" + joined(tasks))) << screen;
  // Neither the success report nor the pause may appear after a failure.
  EXPECT_EQ(screen.find("Installation completed"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Press Enter to exit"), std::string::npos) << screen;
}

// Whole seconds since the epoch, the unit in which the display's clock setting is compared.
std::int64_t now_seconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

// Takes the host's time from just before and just after the run, and expects the clock value sent
// to the display to lie between them. Both ends are inclusive, because a value may fall in the
// same second as either reading.
void expect_locale_and_clock(const DeviceState& state, std::int64_t before, std::int64_t after) {
  EXPECT_EQ(state.property("persist.sys.locale"), "de-CH");
  EXPECT_EQ(state.property("persist.sys.timezone"), "Europe/Zurich");
  ASSERT_TRUE(state.settings.contains("global"));
  EXPECT_EQ(state.settings.at("global").at("auto_time"), "1");
  // Network time stays on while the automatic time zone is off, which leaves the zone set above in
  // force.
  EXPECT_EQ(state.settings.at("global").at("auto_time_zone"), "0");
  // Must come before the two comparisons, which dereference the optional.
  ASSERT_TRUE(state.clock_set.has_value());
  EXPECT_GE(*state.clock_set, before);
  EXPECT_LE(*state.clock_set, after);
}

// The mode has to match exactly, not just include the wanted bits: the JSON files are expected
// with 0666 and the boot logo with 0664.
void expect_file(const DeviceState& state, const std::string& path, const std::string& bytes,
                 std::uint32_t mode) {
  const auto it = state.files.find(path);
  ASSERT_NE(it, state.files.end()) << path;
  // Checked apart from the content so that a cut-off file is reported with both sizes.
  EXPECT_EQ(it->second.bytes.size(), bytes.size()) << path;
  // Compared inside EXPECT_TRUE, which prints only the expression and the path. EXPECT_EQ would
  // print both contents, and a logo can be 100,000 bytes of binary data.
  EXPECT_TRUE(it->second.bytes == bytes) << path;
  EXPECT_EQ(it->second.mode, mode) << path;
}

// WebView 121 over its Trichrome library, both pushed under /data/local/tmp unchanged, and the
// stock WebView removed for user 0.
void expect_webview_updated(InstallerSession& session, const DeviceState& state) {
  ASSERT_TRUE(state.packages.contains(kWebview));
  EXPECT_EQ(state.packages.at(kWebview).version_name, "121.0.6167.178");
  EXPECT_TRUE(state.has_package(kTrichrome));
  EXPECT_FALSE(state.has_package("com.android.webview"));
  const fs::path served = session.package_root() / "android/webview/v121";
  // The version is part of the name on the display but not on the server: trichrome-121.apk there
  // is compared with v121/trichrome.apk here.
  for (const char* name : {"trichrome", "webview"}) {
    const std::string path = std::string("/data/local/tmp/") + name + "-121.apk";
    ASSERT_TRUE(state.files.contains(path)) << path;
    EXPECT_EQ(state.files.at(path).bytes, read_file(served / (std::string(name) + ".apk")));
  }
}

// The package must be installed, because at() throws for an absent one. Tests that can't take that
// for granted check has_package() first.
std::vector<std::string> granted(const DeviceState& state, const std::string& package) {
  const auto& set = state.packages.at(package).granted_permissions;
  return {set.begin(), set.end()};
}

// Builds the exact sequence the tethering task is expected to send, for comparison with everything
// the display received. Key events carry a code and no text, text events carry code 0. The order
// is part of the expectation: the SSID is entered before the password, and each field is cleared
// before its text.
std::vector<InputEvent> tethering_input(const std::string& ssid, const std::string& password) {
  std::vector<InputEvent> events;
  const auto keys = [&](std::initializer_list<int> codes) {
    for (const int code : codes) events.push_back({InputEvent::Kind::Key, code, ""});
  };
  const auto clear = [&] {
    // A fixed twenty presses, whatever the field held before, so the total number of events
    // doesn't depend on the name or password.
    for (int i = 0; i < 20; ++i) keys({67});
  };
  keys({20, 66, 20, 66});
  clear();
  events.push_back({InputEvent::Kind::Text, 0, ssid});
  keys({66, 22, 66, 20, 20, 66});
  clear();
  events.push_back({InputEvent::Kind::Text, 0, password});
  // The keys add up to 4 + 20 + 6 + 20 + 3 = 53, which with the two texts makes the 55 events
  // checked in the standalone test.
  keys({66, 22, 66});
  return events;
}

// Run with the simulator's own ADB front end and behind Debian's real ADB server.
std::string server_name(const ::testing::TestParamInfo<bool>& info) {
  // GoogleTest accepts only letters and digits in these names, and each must be unique within the
  // suite.
  return info.param ? "DebiansAdbServer" : "SimulatedServer";
}

// Adds nothing to the base class; it exists so that its tests run once with false and once with
// true, the value each passes on as real_adb_server.
class FullInstallStandard : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(AdbServers, FullInstallStandard, ::testing::Values(false, true),
                         server_name);

TEST_P(FullInstallStandard, OnAFreshDisplayDownloadsWebviewAndApp) {
  // Read before the session is made, because this session starts the installer without a separate
  // start() call. A later reading could miss the lower bound.
  const auto before = now_seconds();
  InstallerSession session({.real_adb_server = GetParam()});
  auto& term = session.terminal();
  // Enter takes the entry the logo menu opens on, which the boot.jpg check below ties to
  // assets/boot-default.jpg.
  answer(term, standard_answers({"Enter"}));
  expect_completed(
      term, {"   Papyrix stopped", "   Outdated webview version (110.0.5481.154), Downloading...",
             "   Webview updated", "   Default webview updated", "   Language settings updated",
             "   Time settings updated", "   Boot logo configured", "   App mode configured",
             "   Install remote app version: 2.2.0", "   App updated", "   Permissions granted",
             "   App is device owner", "   Epaper app started"});
  const auto after = now_seconds();

  // Taken after the installer has exited, so the checks below all look at one final state.
  const DeviceState state = session.device().snapshot();
  expect_locale_and_clock(state, before, after);
  expect_webview_updated(session, state);
  ASSERT_TRUE(state.has_package(kApp));
  EXPECT_EQ(state.packages.at(kApp).version_name, "2.2.0");
  EXPECT_EQ(granted(state, kApp), kBasePermissions);
  ASSERT_TRUE(state.device_owner.has_value());
  EXPECT_EQ(state.device_owner->flat(), kApp + "/" + kApp + ".DeviceOwnerReceiver");
  // Standard mode still writes this file, with enabled set to false; the standalone test expects
  // the same file with true.
  expect_file(state, app_folder(kApp) + "/standalone.json", R"({"enabled":false})", 0666);
  expect_file(state, app_folder(kApp) + "/boot.jpg",
              read_file(kSourceRoot / "assets/boot-default.jpg"), 0664);
  // The app settings and tethering questions belong to standalone mode, so neither a settings file
  // nor any key input may reach the display.
  EXPECT_FALSE(state.files.contains(app_folder(kApp) + "/settings.json"));
  EXPECT_TRUE(state.input.empty());
  EXPECT_EQ(state.stopped_packages, std::vector<std::string>{"com.example.papyrix"});
  EXPECT_EQ(state.started_activities,
            std::vector<std::string>{"io.velmora.epaper/io.velmora.epaper.MainActivity"});
  // Each package file after its checksum sidecar.
  EXPECT_EQ(session.packages().requests(),
            (std::vector<std::string>{
                "/android/webview/version.json", "/android/webview/v121/trichrome.apk.sha256",
                "/android/webview/v121/trichrome.apk", "/android/webview/v121/webview.apk.sha256",
                "/android/webview/v121/webview.apk", "/epaper/android/version.json",
                "/epaper/android/v2.2.0/velmora-epaper.apk.sha256",
                "/epaper/android/v2.2.0/velmora-epaper.apk"}));
  // The downloads stay in the private temporary folder for the next run.
  const fs::path cache = download_folder(session);
  // The kept names carry the version, unlike the names on the server. The cache tests further down
  // plant their files under these same names.
  EXPECT_TRUE(fs::is_regular_file(cache / "trichrome-121.apk"));
  EXPECT_TRUE(fs::is_regular_file(cache / "webview-121.apk"));
  // The app's file carries its version, so a newer one never overwrites it while it is in use.
  EXPECT_TRUE(fs::is_regular_file(cache / "velmora-epaper-2.2.0.apk"));
}

class FullInstallStandalone : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(AdbServers, FullInstallStandalone, ::testing::Values(false, true),
                         server_name);

TEST_P(FullInstallStandalone, WithEveryOption) {
  const auto before = now_seconds();
  InstallerSession session({.scenario = "android12.json", .real_adb_server = GetParam()});
  // The space in the file name checks that the typed path is taken whole.
  const fs::path logo = session.temp_dir() / "lobby logo.png";
  std::string logo_bytes;
  // Since 7 and 256 share no factor, the values run 0, 7, 14, ... 252, 3, ... and pass through all
  // 256 byte values before repeating. Zero bytes, line ends and values above 127 are therefore all
  // in the file, and any conversion on the way to the display would show. It is not a valid image,
  // so the test also relies on the logo being copied as it is.
  for (int i = 0; i < 100'000; ++i) logo_bytes += static_cast<char>(i * 7 % 256);
  write_file(logo, logo_bytes);

  auto& term = session.terminal();
  // The quotes must come back escaped in settings.json, and typed as they are when the name serves
  // as the hotspot SSID.
  const std::string name = R"(Lobby "A")";
  // The apostrophe and the space would split or end a badly quoted shell word on the way to the
  // display.
  const std::string password = "it's s3cret";
  // Down moves from the preselected standard mode to standalone, which brings up the hotspot and
  // app settings questions. Answers with only a prompt accept the default: yes at the gates, and
  // the suggested value for the SSID.
  answer(term, {{"Select installation mode:", "", {"Down", "Enter"}},
                {"Enter a name for your device", name},
                {"hotspot credentials?"},
                {"Enter Hotspot SSID"},  // the device name
                {"Enter Hotspot password", password},
                {"Confirm Hotspot password", password},
                {"customize the boot logo?"},
                {"Select a boot logo:", "", {"Up", "Enter"}},  // wraps round to "Custom logo"
                {"path to your custom boot logo", logo.string()},
                {"configure the app settings?"},
                {"QR code on startup", "n", {}},
                {"Wi-Fi information"},
                {"shuts down", "12"}});
  // Compared with standard mode on a fresh display there are two more lines, "Tethering updated"
  // and "App settings configured", each at its fixed place in the order.
  expect_completed(
      term, {"   Papyrix stopped", "   Outdated webview version (110.0.5481.154), Downloading...",
             "   Webview updated", "   Default webview updated", "   Language settings updated",
             "   Time settings updated", "   Tethering updated", "   Boot logo configured",
             "   App settings configured", "   App mode configured",
             "   Install remote app version: 2.2.0", "   App updated", "   Permissions granted",
             "   App is device owner", "   Epaper app started"});
  const auto after = now_seconds();

  const DeviceState state = session.device().snapshot();
  expect_locale_and_clock(state, before, after);
  expect_webview_updated(session, state);
  EXPECT_EQ(state.packages.at(kApp).version_name, "2.2.0");
  // This scenario expects two Bluetooth permissions on top of the base ones.
  auto all = kBasePermissions;
  all.insert(all.begin(),
             {"android.permission.BLUETOOTH_ADVERTISE", "android.permission.BLUETOOTH_CONNECT"});
  // The Bluetooth names belong between ACCESS_ and READ_, so putting them at the front isn't
  // enough for the ordered comparison.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(granted(state, kApp), all);
  ASSERT_TRUE(state.device_owner.has_value());
  EXPECT_EQ(state.device_owner->package, kApp);

  const std::string folder = app_folder(kApp);
  // The values follow the answers: "n" gives qrOnStart false, Enter gives showWifiInfo true, and
  // the typed 12 becomes a number without quotes. historyLength is 20 although no answer above
  // sets it.
  expect_file(state, folder + "/settings.json",
              R"({"name":"Lobby \"A\"","qrOnStart":false,"showWifiInfo":true,)"
              R"("historyLength":20,"autoShutdown":12})",
              0666);
  expect_file(state, folder + "/standalone.json", R"({"enabled":true})", 0666);
  expect_file(state, folder + "/boot.jpg", logo_bytes, 0664);

  // The device name is passed as the SSID because the SSID prompt was answered with Enter alone.
  EXPECT_EQ(state.input, tethering_input(name, password));
  EXPECT_EQ(state.input.size(), 55u);  // 53 keys and two texts
  // Checks the outcome as well as the keys: the simulated settings screen must have ended up with
  // this name and password.
  EXPECT_EQ(session.device().hotspot(), std::make_pair(name, password));
  // The settings screen is opened for the tethering keys before the app, which is started last.
  EXPECT_EQ(state.started_activities,
            (std::vector<std::string>{"com.android.settings/.TetherSettings",
                                      "io.velmora.epaper/io.velmora.epaper.MainActivity"}));
}

TEST(FullInstall, AnUpToDateDisplayDownloadsNothing) {
  // The scenario is given as JSON text here, while other tests name a file. WebView 122 is newer
  // than the 121 on the server and the app has the server's 2.2.0, so both count as up to date: a
  // newer version must not be replaced by an older one.
  InstallerSession session({.scenario = R"({
    "serial": "VLM4330A0007", "android": "11",
    "packages": [
      {"name": "com.google.android.webview", "version_name": "122.0.6261.64",
       "version_code": 626106400, "factory_version_name": "83.0.4103.120"},
      {"name": "io.velmora.epaper", "version_name": "2.2.0", "version_code": 20200,
       "activities": ["io.velmora.epaper.MainActivity"],
       "receivers": ["io.velmora.epaper.DeviceOwnerReceiver"]}],
    "device_owner": "io.velmora.epaper/.DeviceOwnerReceiver"})"});
  auto& term = session.terminal();
  // The app already owns the display, so Enter at the boot logo gate answers no.
  answer(term, {{"Select installation mode:"},
                {"Enter a name for your device"},
                {"customize the boot logo? [y/N]"}});
  // Three lines of a fresh installation are absent by design: no default WebView change, no boot
  // logo after the default no, and no ownership step because the app already holds it.
  expect_completed(term,
                   {"   Papyrix stopped", "   Webview up-to-date", "   Language settings updated",
                    "   Time settings updated", "   App mode configured", "   App up-to-date",
                    "   Permissions granted", "   Epaper app started"});

  const DeviceState state = session.device().snapshot();
  EXPECT_EQ(state.packages.at(kWebview).version_name, "122.0.6261.64");
  EXPECT_FALSE(state.has_package(kTrichrome));
  EXPECT_FALSE(state.files.contains("/data/local/tmp/webview-121.apk"));
  EXPECT_FALSE(state.files.contains(app_folder(kApp) + "/boot.jpg"));
  // The scenario lists no granted permissions, so these come from the run: the permissions task
  // works on the installed app even when nothing is downloaded.
  EXPECT_EQ(granted(state, kApp), kBasePermissions);
  // Only the two version files are asked for; not even a checksum sidecar is fetched when nothing
  // is outdated.
  EXPECT_EQ(
      session.packages().requests(),
      (std::vector<std::string>{"/android/webview/version.json", "/epaper/android/version.json"}));
  // The helper creates the folder if needed, so this says something only about the file.
  EXPECT_FALSE(fs::exists(download_folder(session) / "velmora-epaper-2.2.0.apk"));
}

TEST(FullInstall, BetaInstallsTheBetaAppWithoutTakingOwnership) {
  InstallerSession session({.args = {"--beta"}});
  auto& term = session.terminal();
  answer(term, standard_answers({"Down", "Enter"}));  // "Minimal logo"
  // Matches the standard list except for the version and the absent device owner line.
  expect_completed(
      term, {"   Papyrix stopped", "   Outdated webview version (110.0.5481.154), Downloading...",
             "   Webview updated", "   Default webview updated", "   Language settings updated",
             "   Time settings updated", "   Boot logo configured", "   App mode configured",
             "   Install remote app version: 2.3.0-beta.1", "   App updated",
             "   Permissions granted", "   Epaper app started"});

  const DeviceState state = session.device().snapshot();
  ASSERT_TRUE(state.has_package(kBetaApp));
  EXPECT_EQ(state.packages.at(kBetaApp).version_name, "2.3.0-beta.1");
  // The beta is a package of its own and must not bring in the stable app, nor, as checked below,
  // write to its folder.
  EXPECT_FALSE(state.has_package(kApp));
  EXPECT_EQ(granted(state, kBetaApp), kBasePermissions);
  EXPECT_FALSE(state.device_owner.has_value());
  const std::string folder = app_folder(kBetaApp);
  expect_file(state, folder + "/standalone.json", R"({"enabled":false})", 0666);
  expect_file(state, folder + "/boot.jpg", read_file(kSourceRoot / "assets/boot-minimal.jpg"),
              0664);
  EXPECT_FALSE(state.files.contains(app_folder(kApp) + "/standalone.json"));
  // Only the package part changes for the beta; the activity class keeps the stable app's name.
  EXPECT_EQ(state.started_activities,
            std::vector<std::string>{"io.velmora.epaper.beta/io.velmora.epaper.MainActivity"});
  // The earlier requests are for the WebView, so the last three show the app being looked up and
  // fetched from the beta folder alone.
  const auto requests = session.packages().requests();
  EXPECT_EQ(
      std::vector<std::string>(requests.end() - 3, requests.end()),
      (std::vector<std::string>{"/epaper/android/beta/version.json",
                                "/epaper/android/beta/v2.3.0-beta.1/velmora-epaper.apk.sha256",
                                "/epaper/android/beta/v2.3.0-beta.1/velmora-epaper.apk"}));
}

TEST(FullInstall, AFailingTaskEndsTheRunOnItsLine) {
  // One row is one failure: arrange sets it up before the installer starts, and check inspects
  // what the failed task left. A new row needs only these fields, as the loop below holds the
  // checks shared by all rows.
  struct Case {
    const char* name;
    std::function<void(InstallerSession&)> arrange;
    std::vector<std::string> tasks;  // every task line, the failed one last
    std::string diagnostic_start;
    std::function<void(const DeviceState&)> check;  // what the failed task left behind
  };
  const Case cases[] = {
      {"the display drops the clock command",
       [](InstallerSession& s) {
         devicesim::Faults faults;
         // The text stops at the @, before the seconds, so the fault doesn't depend on the time of
         // the run.
         faults.fail.push_back({.request = "shell,v2,TERM=xterm-256color,raw:date @"});
         s.simulator().set_faults(faults);
       },
       {"   Papyrix stopped", "   Outdated webview version (110.0.5481.154), Downloading...",
        "   Webview updated", "   Default webview updated", "   Language settings updated",
        "   Can't set time settings"},
       "AdbClient(",
       [](const DeviceState& state) {
         // The locale belongs to the task before and stays set. The time zone is unchanged, which
         // shows that nothing more of the time task is carried out once the clock command fails.
         EXPECT_EQ(state.property("persist.sys.locale"), "de-CH");
         EXPECT_FALSE(state.clock_set.has_value());
         EXPECT_NE(state.property("persist.sys.timezone"), "Europe/Zurich");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The installer is held back until arrange has run; otherwise it could reach the display
    // before the fault is in place. Each case gets a display of its own.
    InstallerSession session({.start_installer = false});
    c.arrange(session);
    session.start();
    auto& term = session.terminal();
    answer(term, standard_answers({}));
    expect_failed(term, c.tasks, c.diagnostic_start);
    const DeviceState state = session.device().snapshot();
    c.check(state);
    // The app mode, installation, ownership and start all come after the failed task, so none of
    // them may leave a trace.
    EXPECT_FALSE(state.has_package(kApp));
    EXPECT_FALSE(state.files.contains(app_folder(kApp) + "/standalone.json"));
    EXPECT_TRUE(state.started_activities.empty());
    EXPECT_FALSE(state.device_owner.has_value());
  }
}

TEST(FullInstall, AFailedAppDownloadLeavesItsBarStanding) {
  InstallerSession session({.start_installer = false});
  // Only the package itself is cut short; its checksum sidecar is a separate path and is served
  // normally.
  session.packages().set_fault("/epaper/android/v2.2.0/velmora-epaper.apk",
                               pkgserver::Fault::ShortBody);
  session.start();
  auto& term = session.terminal();
  answer(term, standard_answers({}));
  // expect_failed() doesn't fit here, as it wants the failed task's line directly above the
  // diagnostic and the progress bar stands between them.
  EXPECT_EQ(term.wait_for_exit(kRunTimeout), 1);
  const auto lines = term.lines();
  // Guards the indexing below, which reaches back three lines: the task, the bar, the diagnostic.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "   Install remote app version: 2.2.0");
  // The bar as it stopped: some bytes of the whole, then the diagnostic.
  EXPECT_NE(lines[lines.size() - 2].find(" B/"), std::string::npos) << term.screen();
  EXPECT_TRUE(lines.back().starts_with("HttpError(")) << term.screen();
  // An incomplete file must never be installed, so the display has no app and nothing is started.
  EXPECT_FALSE(session.device().package(kApp).has_value());
  EXPECT_TRUE(session.device().snapshot().started_activities.empty());
}

TEST(FullInstall, DeviceOwnerRefusedBecauseOfAccounts) {
  // The 400 columns give the long refusal message room on a single line, since its wording is
  // searched for in the last line below.
  InstallerSession session({.scenario = "accounts.json", .columns = 400});
  auto& term = session.terminal();
  answer(term, standard_answers({}));
  // The app is already installed with its permissions when ownership is refused. The run still
  // ends there, without starting it.
  expect_failed(
      term,
      {"   Papyrix stopped", "   Outdated webview version (110.0.5481.154), Downloading...",
       "   Webview updated", "   Default webview updated", "   Language settings updated",
       "   Time settings updated", "   App mode configured", "   Install remote app version: 2.2.0",
       "   App updated", "   Permissions granted", "   Can't make app device owner"},
      "DeviceOwner(Unknown(");
  EXPECT_NE(term.lines().back().find("there are already some accounts on the device"),
            std::string::npos)
      << term.screen();
  EXPECT_FALSE(session.device().device_owner().has_value());
  EXPECT_TRUE(session.device().snapshot().started_activities.empty());
}

TEST(FullInstall, DevelopmentBuildOwnerIsTakenOver) {
  // In this scenario the WebView is current, so its download lines are missing from the list.
  InstallerSession session({.scenario = "dev-owner.json"});
  auto& term = session.terminal();
  answer(term, standard_answers({}));
  expect_completed(
      term, {"   Papyrix stopped", "   Webview up-to-date", "   Language settings updated",
             "   Time settings updated", "   App mode configured",
             "   Install remote app version: 2.2.0", "   App updated", "   Permissions granted",
             "   App is device owner", "   Epaper app started"});
  const DeviceState state = session.device().snapshot();
  ASSERT_TRUE(state.device_owner.has_value());
  EXPECT_EQ(state.device_owner->flat(), kApp + "/" + kApp + ".DeviceOwnerReceiver");
  for (const auto& admin : state.admins) {
    EXPECT_NE(admin.component.package, kApp + ".dev");
  }
  // Keeps only the device policy commands, in the order they were sent; the emptiness check
  // protects command[0].
  std::vector<std::string> dpm;
  for (const auto& command : state.commands) {
    if (!command.empty() && command[0] == "dpm") dpm.push_back(words(command));
  }
  // The first attempt meets the development build's ownership. The installer then removes that
  // admin and repeats the same command. Its package ends in .dev while the receiver class keeps
  // the plain name, so the class has to be written out in full there.
  EXPECT_EQ(dpm, (std::vector<std::string>{
                     "dpm set-device-owner io.velmora.epaper/.DeviceOwnerReceiver",
                     "dpm remove-active-admin io.velmora.epaper.dev/"
                     "io.velmora.epaper.DeviceOwnerReceiver",
                     "dpm set-device-owner io.velmora.epaper/.DeviceOwnerReceiver"}));
}

TEST(FullInstall, ASecondRunReusesTheCachedWebviewFiles) {
  InstallerSession session({.start_installer = false});
  // The folder has to exist and hold the files before start(), or the installer would download
  // them itself.
  const fs::path cache = download_folder(session);
  const fs::path served = session.package_root() / "android/webview/v121";
  fs::copy_file(served / "trichrome.apk", cache / "trichrome-121.apk");
  fs::copy_file(served / "webview.apk", cache / "webview-121.apk");
  session.start();
  auto& term = session.terminal();
  answer(term, standard_answers({}));
  expect_completed(
      term, {"   Papyrix stopped", "   Outdated webview version (110.0.5481.154), Downloading...",
             "   Webview updated", "   Default webview updated", "   Language settings updated",
             "   Time settings updated", "   App mode configured",
             "   Install remote app version: 2.2.0", "   App updated", "   Permissions granted",
             "   App is device owner", "   Epaper app started"});
  // The kept files are checked against their sidecars, not downloaded.
  EXPECT_EQ(session.packages().requests(),
            (std::vector<std::string>{
                "/android/webview/version.json", "/android/webview/v121/trichrome.apk.sha256",
                "/android/webview/v121/webview.apk.sha256", "/epaper/android/version.json",
                "/epaper/android/v2.2.0/velmora-epaper.apk.sha256",
                "/epaper/android/v2.2.0/velmora-epaper.apk"}));
  expect_webview_updated(session, session.device().snapshot());
}

// A truncated library left by an interrupted run and an altered WebView file fail the check
// against the server's checksums: each is named on a line, downloaded again and pushed intact.
TEST(FullInstall, DamagedKeptWebviewFilesAreDownloadedAgain) {
  InstallerSession session({.start_installer = false});
  const fs::path cache = download_folder(session);
  const fs::path served = session.package_root() / "android/webview/v121";
  const std::string library = read_file(served / "trichrome.apk");
  // Half the library stands for a download that broke off.
  write_file(cache / "trichrome-121.apk", library.substr(0, library.size() / 2));
  std::string webview = read_file(served / "webview.apk");
  // Flips one bit in the middle and keeps the length, so a size comparison would pass and only the
  // checksum can tell the difference.
  webview[webview.size() / 2] ^= 0x01;
  write_file(cache / "webview-121.apk", webview);
  session.start();
  auto& term = session.terminal();
  answer(term, standard_answers({}));
  expect_completed(
      term, {"   Papyrix stopped", "   Outdated webview version (110.0.5481.154), Downloading...",
             "   Saved file trichrome-121.apk does not match the server's checksum, downloading "
             "it again",
             "   Saved file webview-121.apk does not match the server's checksum, downloading it "
             "again",
             "   Webview updated", "   Default webview updated", "   Language settings updated",
             "   Time settings updated", "   App mode configured",
             "   Install remote app version: 2.2.0", "   App updated", "   Permissions granted",
             "   App is device owner", "   Epaper app started"});
  expect_webview_updated(session, session.device().snapshot());
  // The kept copies must be replaced too, or the next run would find the same damage again.
  EXPECT_EQ(read_file(cache / "trichrome-121.apk"), library);
  EXPECT_EQ(read_file(cache / "webview-121.apk"), read_file(served / "webview.apk"));
}

TEST(FullInstall, AppStartRefused) {
  InstallerSession session({.columns = 400, .start_installer = false});
  // Replaces the served package before the installer starts. The new one has the expected name and
  // version but declares only SetupActivity, so it installs normally and the failure comes when
  // MainActivity is started.
  write_file(session.package_root() / "epaper/android/v2.2.0/velmora-epaper.apk",
             R"({"package": "io.velmora.epaper", "version_name": "2.2.0", "version_code": 20200,)"
             R"( "activities": ["io.velmora.epaper.SetupActivity"]})");
  session.start();
  auto& term = session.terminal();
  answer(term, standard_answers({}));
  // Starting the app is the last task, so every earlier line is a success and the display is
  // otherwise fully set up.
  expect_failed(
      term,
      {"   Papyrix stopped", "   Outdated webview version (110.0.5481.154), Downloading...",
       "   Webview updated", "   Default webview updated", "   Language settings updated",
       "   Time settings updated", "   App mode configured", "   Install remote app version: 2.2.0",
       "   App updated", "   Permissions granted", "   App is device owner",
       "   Can't start Epaper app"},
      R"(AppStart("io.velmora.epaper/io.velmora.epaper.MainActivity", )");
  EXPECT_NE(term.lines().back().find("does not exist"), std::string::npos) << term.screen();
}

}  // namespace
}  // namespace e2e

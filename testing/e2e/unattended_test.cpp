// Unattended runs: the real installer with an answers file and no keyboard, in a real terminal
// and with its output in files, against the simulated display and the test package server;
// the install record it leaves; the command line's options and refusals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer_session.h"
#include "scratch_folder.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kRunTimeout = 120s;
const std::string kApp = "io.velmora.epaper";
const std::string kPassword = "it's s3cret";
const std::string kStandaloneAnswers = R"({
  "mode": "standalone",
  "name": "Lobby {serial}",
  "hotspot": {"passwordEnv": "LOBBY_PASSWORD"},
  "bootLogo": "minimal",
  "appSettings": {"qrOnStart": false, "autoShutdown": 12}
})";

// A folder for answers and records beside the session's own, removed at the end.
struct Folder : ScratchFolder {
  Folder() : ScratchFolder("velmora-unattended") {}
};

std::string app_file(const devicesim::DeviceState& state, const std::string& name) {
  const auto it = state.files.find("/sdcard/Android/media/" + kApp + "/" + name);
  return it == state.files.end() ? std::string("(missing)") : it->second.bytes;
}

// The screen without the line break the program's last line leaves.
std::string final_screen(tmuxharness::Terminal& term) {
  std::string screen = term.screen();
  while (screen.ends_with('\n')) screen.pop_back();
  return screen;
}

// The questionnaire's part of the screen: from after the device block to the first task line.
std::string answers_part(const std::string& screen) {
  const auto start = screen.find("     Android:");
  const auto end = screen.find("   Papyrix stopped");
  if (start == std::string::npos || end == std::string::npos) return "(not found)\n" + screen;
  return screen.substr(start, end - start);
}

SessionOptions unattended(std::vector<std::string> args, bool real_server = true,
                          std::string scenario = "fresh.json") {
  return {.scenario = std::move(scenario),
          .args = std::move(args),
          .env = {{"LOBBY_PASSWORD", kPassword}},
          .real_adb_server = real_server};
}

// The same standalone answers typed in a terminal and read from a file give the same screen
// above the task lines and the same display; both runs leave a record line.
TEST(Unattended, AnswersFileInstallsAsTheSameAnswersTyped) {
  Folder folder;
  const fs::path answers = folder.write("answers.json", kStandaloneAnswers);
  std::string typed_screen;
  devicesim::DeviceState typed_state;
  {
    InstallerSession session(
        {.args = {"--record", (folder / "typed.jsonl").string()}, .real_adb_server = true});
    auto& term = session.terminal();
    const auto answer = [&](const char* prompt, const std::string& text,
                            std::initializer_list<std::string_view> keys) {
      ASSERT_TRUE(term.wait_for_text(prompt));
      if (!text.empty()) term.type(text);
      term.press(keys);
    };
    answer("Select installation mode:", "", {"Down", "Enter"});
    answer("Enter a name for your device", "Lobby VLM4330A0001", {"Enter"});
    answer("hotspot credentials?", "", {"Enter"});
    answer("Enter Hotspot SSID", "", {"Enter"});
    answer("Enter Hotspot password", kPassword, {"Enter"});
    answer("Confirm Hotspot password", kPassword, {"Enter"});
    answer("customize the boot logo?", "", {"Enter"});
    answer("Select a boot logo:", "", {"Down", "Enter"});
    answer("configure the app settings?", "", {"Enter"});
    answer("QR code on startup", "n", {});
    answer("Wi-Fi information", "", {"Enter"});
    answer("shuts down", "12", {"Enter"});
    ASSERT_TRUE(term.wait_for_text("Press Enter to exit...", kRunTimeout));
    typed_screen = term.screen();
    term.press({"Enter"});
    EXPECT_EQ(term.wait_for_exit(), 0);
    typed_state = session.device().snapshot();
  }

  InstallerSession session(unattended(
      {"--answers", answers.string(), "--record", (folder / "unattended.jsonl").string()}));
  auto& term = session.terminal();
  EXPECT_EQ(term.wait_for_exit(kRunTimeout), 0);
  const std::string screen = final_screen(term);
  EXPECT_EQ(answers_part(screen), answers_part(typed_screen));
  EXPECT_TRUE(screen.ends_with("\n\n Installation completed successfully!")) << screen;
  EXPECT_EQ(screen.find("Press Enter"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("s3cret"), std::string::npos) << screen;

  const devicesim::DeviceState state = session.device().snapshot();
  for (const char* name : {"settings.json", "standalone.json", "boot.jpg"}) {
    EXPECT_EQ(app_file(state, name), app_file(typed_state, name)) << name;
  }
  EXPECT_EQ(app_file(state, "settings.json"),
            R"({"name":"Lobby VLM4330A0001","qrOnStart":false,"showWifiInfo":true,)"
            R"("historyLength":20,"autoShutdown":12})");
  EXPECT_EQ(state.input, typed_state.input);
  EXPECT_EQ(session.device().hotspot(),
            std::make_pair(std::string("Lobby VLM4330A0001"), kPassword));
  EXPECT_EQ(state.packages.at(kApp).version_name, typed_state.packages.at(kApp).version_name);
  EXPECT_EQ(state.device_owner.has_value(), typed_state.device_owner.has_value());
  EXPECT_EQ(state.started_activities, typed_state.started_activities);

  for (const char* name : {"typed.jsonl", "unattended.jsonl"}) {
    SCOPED_TRACE(name);
    const std::string text = read_file(folder / name);
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    const auto lines = record_lines(folder / name);
    ASSERT_EQ(lines.size(), 1u) << text;
    const json& line = lines[0];
    EXPECT_EQ(line["unattended"], std::string(name) == "unattended.jsonl");
    EXPECT_EQ(line["serial"], "VLM4330A0001");
    EXPECT_EQ(line["vendor"], "rockchip");
    EXPECT_EQ(line["result"], "success");
    EXPECT_EQ(line["exitStatus"], 0);
    EXPECT_EQ(line["options"]["name"], "Lobby VLM4330A0001");
    EXPECT_EQ(line["options"]["hotspot"], json::parse(R"({"ssid": "Lobby VLM4330A0001"})"));
    EXPECT_EQ(line["app"]["before"], nullptr);
    EXPECT_EQ(line["app"]["after"], "2.2.0");
    EXPECT_EQ(line["webview"]["before"], "110.0.5481.154");
    EXPECT_EQ(line["webview"]["after"], "121.0.6167.178");
    ASSERT_FALSE(line["tasks"].empty());
    EXPECT_EQ(line["tasks"][0]["text"], "Stopping Papyrix");
    for (const auto& task : line["tasks"]) EXPECT_NE(task["outcome"], "failed") << task;
  }
}

TEST(Unattended, OutputInFilesHasNoEscapeSequences) {
  Folder folder;
  const fs::path answers = folder.write("answers.json", R"({"mode": "standard"})");
  InstallerSession session(
      {.args = {"--answers", answers.string(), "--record", (folder / "record.jsonl").string()},
       .start_installer = false,
       .real_adb_server = true});
  const auto run = tmuxharness::run_plain(session.command(), session.environment());
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  for (const std::string* text : {&run.out, &run.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_EQ(text->find('\r'), std::string::npos) << *text;
  }
  EXPECT_TRUE(run.out.ends_with("\n\n Installation completed successfully!\n")) << run.out;
  EXPECT_NE(run.err.find(" Select installation mode: Standard Velmora installation\n"),
            std::string::npos)
      << run.err;
  // Progress degrades to one plain line per finished task.
  for (const char* line :
       {"\n   Papyrix stopped\n", "\n   App mode configured\n", "\n   Epaper app started\n"}) {
    EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
  }
  EXPECT_EQ(record_lines(folder / "record.jsonl").size(), 1u);
}

TEST(Unattended, AFailingTaskEndsTheRunAndTheRecordNamesIt) {
  Folder folder;
  const fs::path answers = folder.write("answers.json", R"({"mode": "standard"})");
  SessionOptions options =
      unattended({"--answers", answers.string(), "--record", (folder / "record.jsonl").string()},
                 true, "accounts.json");
  options.columns = 400;  // the diagnostic on one line
  InstallerSession session(options);
  auto& term = session.terminal();
  EXPECT_EQ(term.wait_for_exit(kRunTimeout), 1);
  const auto lines = term.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "   Can't make app device owner") << term.screen();
  EXPECT_TRUE(lines.back().starts_with("DeviceOwner(Unknown(")) << term.screen();
  EXPECT_EQ(term.screen().find("Press Enter"), std::string::npos);

  const auto record = record_lines(folder / "record.jsonl");
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0]["result"], "failed");
  EXPECT_EQ(record[0]["exitStatus"], 1);
  const json& last = record[0]["tasks"].back();
  EXPECT_EQ(last["text"], "Setting app as device owner");
  EXPECT_EQ(last["outcome"], "failed");
  EXPECT_EQ(last["diagnostic"], lines.back());
  EXPECT_FALSE(session.device().device_owner().has_value());
}

TEST(Unattended, NoDeviceGivesUpAfterTheWait) {
  Folder folder;
  const fs::path answers = folder.write("answers.json", R"({"mode": "standard"})");
  InstallerSession session(unattended({"--answers", answers.string(), "--wait", "2", "--record",
                                       (folder / "record.jsonl").string()},
                                      true, "no-device.json"));
  auto& term = session.terminal();
  EXPECT_EQ(term.wait_for_exit(kRunTimeout), 1);
  const std::string screen = final_screen(term);
  EXPECT_TRUE(
      screen.ends_with("Error connecting to device:\nDevice not found: no device "
                       "connected\n\nNo device detected, please connect your device..."))
      << screen;
  EXPECT_EQ(screen.find("try to connect again"), std::string::npos) << screen;
  EXPECT_FALSE(fs::exists(folder / "record.jsonl"));
}

TEST(Unattended, WaitsForADeviceThatArrives) {
  Folder folder;
  const fs::path answers = folder.write("answers.json", R"({"mode": "standard"})");
  InstallerSession session(unattended({"--answers", answers.string(), "--wait", "600", "--record",
                                       (folder / "record.jsonl").string()},
                                      false, "no-device.json"));
  const auto asked = [&] {
    std::size_t n = 0;
    for (const auto& request : session.simulator().requests()) n += request == "host:devices";
    return n;
  };
  ASSERT_TRUE(tmuxharness::wait_until([&] { return asked() >= 2; }, "a second device list"));
  devicesim::DeviceSpec spec;
  spec.serial = "LATE0001";
  spec.brand = "rockchip";
  spec.model = "BDL3250";
  spec.android = "11";
  session.simulator().plug(spec);
  EXPECT_EQ(session.terminal().wait_for_exit(kRunTimeout), 0);
  EXPECT_EQ(session.terminal().screen().find("Error connecting"), std::string::npos);
  EXPECT_EQ(record_lines(folder / "record.jsonl").at(0)["serial"], "LATE0001");
}

TEST(Unattended, UnsupportedDeviceEndsWithTheMessageAndAStatus) {
  Folder folder;
  const fs::path answers = folder.write("answers.json", R"({"mode": "standard"})");
  InstallerSession session(unattended(
      {"--answers", answers.string(), "--record", (folder / "record.jsonl").string()}, false,
      R"({"serial": "S1", "brand": "rockchip", "model": "X1", "android": "12"})"));
  EXPECT_EQ(session.terminal().wait_for_exit(kRunTimeout), 1);
  EXPECT_TRUE(final_screen(session.terminal())
                  .ends_with(" Installation failed:\nThis device isn't supported for installation: "
                             "rockchip X1 (v12)"))
      << session.terminal().screen();
  // Every display attempted leaves its line, an unsupported one too (as under --all).
  const auto record = record_lines(folder / "record.jsonl");
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0]["serial"], "S1");
  EXPECT_EQ(record[0]["model"], "X1");
  // Left alone, as the several-display summary and the report count it; the status still fails.
  EXPECT_EQ(record[0]["result"], "left alone");
  EXPECT_EQ(record[0]["why"], "not supported");
  EXPECT_EQ(record[0]["error"], "This device isn't supported for installation: rockchip X1 (v12)");
  EXPECT_EQ(record[0]["exitStatus"], 1);
  EXPECT_TRUE(record[0]["tasks"].empty());
}

// Ctrl-C while the WebView library download hangs: the run ends at once with the cursor back,
// and of the download only the resumable partial file and its validator remain.
TEST(Unattended, CtrlCDuringAStalledDownloadRestoresTheTerminalAndKeepsOnlyThePartial) {
  Folder folder;
  const fs::path answers = folder.write("answers.json", R"({"mode": "standard"})");
  InstallerSession session(unattended({"--answers", answers.string()}, false));
  const std::string trichrome = "/android/webview/v121/trichrome.apk";
  const auto half = fs::file_size(session.package_root() / trichrome.substr(1)) / 2;
  session.packages().set_fault(trichrome, pkgserver::Fault::StallBody);
  session.start();
  auto& term = session.terminal();
  ASSERT_TRUE(term.wait_for_text(std::to_string(half) + " B/", kRunTimeout));

  // Sent to the installer alone: typed into the pane it would end the harness's shell too.
  const auto installer = term.find_process(installer_path());
  ASSERT_TRUE(installer.has_value());
  ::kill(*installer, SIGINT);
  EXPECT_EQ(term.wait_for_exit(kRunTimeout), 128 + SIGINT);
  session.packages().end_stalls();
  EXPECT_TRUE(term.cursor_visible()) << term.screen();

  const fs::path downloads = session.temp_dir() / ("velmora-" + std::to_string(geteuid()));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(downloads)) {
    names.push_back(entry.path().filename().string());
  }
  for (const auto& name : names) {
    EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
  }
  const fs::path partial = downloads / "trichrome-121.apk.partial";
  ASSERT_TRUE(fs::is_regular_file(partial)) << ::testing::PrintToString(names);
  EXPECT_EQ(fs::file_size(partial), half);
  EXPECT_TRUE(fs::is_regular_file(downloads / "trichrome-121.apk.partial.validator"));
  EXPECT_FALSE(fs::exists(downloads / "trichrome-121.apk"));
}

TEST(InstallRecord, TwoRunsAppendTwoLinesAndAnUnwritableRecordOnlyWarns) {
  Folder folder;
  const fs::path answers = folder.write("answers.json", R"({"mode": "standard"})");
  const fs::path record = folder / "state/velmora/installs.jsonl";
  InstallerSession session({.args = {"--answers", answers.string()},
                            .env = {{"XDG_STATE_HOME", (folder / "state").string()}},
                            .start_installer = false});
  for (int run = 0; run < 2; ++run) {
    const auto plain = tmuxharness::run_plain(session.command(), session.environment());
    EXPECT_EQ(plain.exit_status, 0) << plain.err;
  }
  const auto lines = record_lines(record);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["app"]["after"], "2.2.0");
  EXPECT_EQ(lines[1]["app"]["before"], "2.2.0");

  // The record's folder is a file: the installation still succeeds, with a warning.
  std::ofstream(folder / "blocked") << "not a folder";
  std::vector<std::string> command = session.command();
  command.insert(command.end(), {"--record", (folder / "blocked/installs.jsonl").string()});
  const auto blocked = tmuxharness::run_plain(command, session.environment());
  EXPECT_EQ(blocked.exit_status, 0) << blocked.err;
  EXPECT_NE(blocked.err.find("warning: the install record could not be written to "),
            std::string::npos)
      << blocked.err;
  EXPECT_TRUE(blocked.out.ends_with("Installation completed successfully!\n")) << blocked.out;
}

TEST(InstallRecord, APasswordNeverShowsInAFailedTetheringTask) {
  Folder folder;
  const fs::path answers = folder.write("answers.json", kStandaloneAnswers);
  InstallerSession session(
      {.args = {"--answers", answers.string(), "--record", (folder / "record.jsonl").string()},
       .env = {{"LOBBY_PASSWORD", kPassword}},
       .start_installer = false});
  devicesim::Faults faults;
  faults.fail.push_back({.request = "shell,v2,TERM=xterm-256color,raw:input text 'it'",
                         .message = "refused: input text 'it'\\''s s3cret'"});
  session.simulator().set_faults(faults);
  session.start();
  auto& term = session.terminal();
  EXPECT_EQ(term.wait_for_exit(kRunTimeout), 1);
  const std::string screen = term.screen();
  EXPECT_NE(screen.find("   Can't configure tethering\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("s3cret"), std::string::npos) << screen;
  const std::string text = read_file(folder / "record.jsonl");
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  const auto record = record_lines(folder / "record.jsonl");
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0]["tasks"].back()["text"], "Setting tethering configuration");
  EXPECT_NE(record[0]["tasks"].back()["diagnostic"].get<std::string>().find("[hidden]"),
            std::string::npos);
}

// A one-display run that fails leaves its support log beside the record too, named by the record
// line; the password is hidden there as in the record, in the command and in the display's
// refusal that echoes it.
TEST(InstallRecord, AFailedRunLeavesASupportLogWithThePasswordHidden) {
  Folder folder;
  const fs::path answers = folder.write("answers.json", kStandaloneAnswers);
  InstallerSession session(
      {.args = {"--answers", answers.string(), "--record", (folder / "record.jsonl").string()},
       .env = {{"LOBBY_PASSWORD", kPassword}},
       .start_installer = false,
       .real_adb_server = true});
  devicesim::Faults faults;
  faults.fail.push_back({.request = "shell,v2,TERM=xterm-256color,raw:input text 'it'",
                         .message = "refused: input text 'it'\\''s s3cret'"});
  session.simulator().set_faults(faults);
  const auto run = tmuxharness::run_plain(session.command(), session.environment());
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;

  const auto record = record_lines(folder / "record.jsonl");
  ASSERT_EQ(record.size(), 1u);
  ASSERT_TRUE(record[0].contains("supportLog")) << record[0];
  const fs::path log = record[0]["supportLog"].get<std::string>();
  EXPECT_EQ(log.parent_path(), folder / "record.jsonl.d");
  const std::string text = read_file(log);
  EXPECT_NE(text.find("failed: Setting tethering configuration: "), std::string::npos) << text;
  EXPECT_NE(text.find("> shell: input text [hidden]\n= failed: "), std::string::npos) << text;
  EXPECT_NE(text.find("> shell: am start -n com.android.settings/.TetherSettings\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("it's"), std::string::npos) << text;
}

// Two displays: -s or ANDROID_SERIAL picks one; a serial that is not connected is not found.
TEST(Unattended, SerialChoosesAmongTwoDisplays) {
  Folder folder;
  const fs::path answers = folder.write("answers.json", R"({"mode": "standard"})");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int installed;  // index of the display that gets the app; -1: none
  };
  const Case cases[] = {
      {{"-s", "VLM4330A0006"}, {}, 1},
      {{}, {{"ANDROID_SERIAL", "VLM4330A0001"}}, 0},
      {{"-s", "VLM4330A0001"}, {{"ANDROID_SERIAL", "VLM4330A0006"}}, 0},
      {{"-s", "NOPE"}, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + ::testing::PrintToString(c.env));
    std::vector<std::string> args = {"--answers", answers.string(), "--record",
                                     (folder / "record.jsonl").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    InstallerSession session(
        {.scenario = "two-devices.json", .args = args, .env = c.env, .start_installer = false});
    const auto run = tmuxharness::run_plain(session.command(), session.environment());
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(session.simulator().device(i).package(kApp).has_value(), i == c.installed) << i;
    }
    if (c.installed < 0) {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_NE(run.out.find("Device not found: no device with serial NOPE connected\n"),
                std::string::npos)
          << run.out;
    } else {
      EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    }
  }
}

TEST(CommandLine, RefusalsAndHelpTouchNothing) {
  Folder folder;
  const fs::path bad = folder.write(
      "bad.json", R"({"mode": "standard", "hotspot": {"password": "short"}, "bootLogo": "x"})");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string out_start, err;
  };
  const Case cases[] = {
      {{"--help"}, {}, 0, "Usage: velmora-installer [options]\n", ""},
      {{"--version"}, {}, 0, std::string("velmora-installer ") + VELMORA_VERSION + "\n", ""},
      {{"--bogus"},
       {},
       2,
       "",
       "velmora-installer: --bogus: unknown option\nTry 'velmora-installer --help'.\n"},
      {{},
       {{"ANDROID_ADB_SERVER_PORT", "99999"}},
       2,
       "",
       "velmora-installer: ANDROID_ADB_SERVER_PORT 99999: not a port number from 1 to 65535\n"},
      {{"--answers", bad.string()},
       {},
       2,
       "",
       "velmora-installer: --answers " + bad.string() +
           R"(: hotspot: not asked in standard mode (only with "mode": "standalone"))" +
           "\nvelmora-installer: --answers " + bad.string() +
           R"(: bootLogo: must be "default", "minimal" or {"path": "..."})" + "\n"},
      {{"--answers", (folder / "missing.json").string()},
       {},
       2,
       "",
       "velmora-installer: --answers " + (folder / "missing.json").string() + ": cannot be read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    InstallerSession session({.args = c.args, .env = c.env, .start_installer = false});
    const auto run = tmuxharness::run_plain(session.command(), session.environment());
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_TRUE(run.out.starts_with(c.out_start)) << run.out;
    if (c.out_start.empty()) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    EXPECT_TRUE(session.simulator().requests().empty());
    EXPECT_TRUE(fs::is_empty(session.temp_dir()));
  }
}

TEST(CommandLine, APasswordFileOthersCanReadIsWarnedAbout) {
  Folder folder;
  const fs::path answers = folder.write(
      "answers.json", R"({"mode": "standalone", "hotspot": {"password": "12345678"}})");
  const fs::path from_env = folder.write(
      "env.json", R"({"mode": "standalone", "hotspot": {"passwordEnv": "LOBBY_PASSWORD"}})");
  for (const auto& path : {answers, from_env}) {
    fs::permissions(path, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  }
  InstallerSession session({.env = {{"LOBBY_PASSWORD", kPassword}}, .start_installer = false});
  const auto run = [&](const fs::path& path) {
    std::vector<std::string> command = session.command();
    command.insert(command.end(), {"--answers", path.string(), "-s", "NOT_CONNECTED"});
    return tmuxharness::run_plain(command, session.environment());
  };
  const auto warned = run(answers);
  EXPECT_EQ(warned.exit_status, 1);  // a warning, not a refusal: the run went on to look
  EXPECT_TRUE(warned.err.starts_with("velmora-installer: warning: " + answers.string() +
                                     " holds the hotspot password and other users can read it"))
      << warned.err;
  EXPECT_NE(warned.out.find("no device with serial NOT_CONNECTED"), std::string::npos);
  EXPECT_EQ(run(from_env).err.find("warning"), std::string::npos);
}

}  // namespace
}  // namespace e2e

// Package folders for sites without internet: the real installer saves a folder from the test
// package server (each file fetched once, a second save fetching none, a cut download resumed, a
// file the server's checksum refuses never kept) and provisions a simulated display from it with
// the package server stopped, typed in a terminal and unattended; a tampered or missing file
// fails the task that needs it, naming the file and how to refresh the folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
const std::string kTrichrome = "android/webview/v121/trichrome.apk";
const std::string kWebviewFile = "android/webview/v121/webview.apk";
const std::string kAppFile = "epaper/android/v2.2.0/velmora-epaper.apk";
const std::string kBetaAppFile = "epaper/android/beta/v2.3.0-beta.1/velmora-epaper.apk";

// A folder for the package folder, answers and records, removed at the end.
struct Folder : ScratchFolder {
  Folder() : ScratchFolder("velmora-pkgfolder") {}
};

// Runs the installer without a terminal with the session's environment (its package server).
tmuxharness::PlainRun run_installer(InstallerSession& session, std::vector<std::string> args) {
  std::vector<std::string> command = {installer_path()};
  command.insert(command.end(), args.begin(), args.end());
  return tmuxharness::run_plain(command, session.environment());
}

tmuxharness::PlainRun save(InstallerSession& session, const fs::path& folder,
                           std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--save-packages", folder.string()};
  args.insert(args.end(), more.begin(), more.end());
  return run_installer(session, args);
}

// How often each path was asked for so far.
std::size_t requests_for(InstallerSession& session, const std::string& path) {
  const auto requests = session.packages().requests();
  return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), "/" + path));
}

// A folder saved from the session's server, then the server stopped.
void save_then_stop_server(InstallerSession& session, const fs::path& folder) {
  const auto saved = save(session, folder);
  ASSERT_EQ(saved.exit_status, 0) << saved.out << saved.err;
  session.stop_package_server();
}

// The display got the folder's files: the WebView's pushed as they are in the folder, the app
// installed in the version the folder's manifest offers.
void expect_provisioned(InstallerSession& session, const fs::path& folder) {
  const devicesim::DeviceState state = session.device().snapshot();
  ASSERT_TRUE(state.has_package(kApp));
  EXPECT_EQ(state.packages.at(kApp).version_name, "2.2.0");
  EXPECT_EQ(state.packages.at("com.google.android.webview").version_name, "121.0.6167.178");
  for (const auto& [device_file, folder_file] :
       {std::pair{"/data/local/tmp/trichrome-121.apk", kTrichrome},
        std::pair{"/data/local/tmp/webview-121.apk", kWebviewFile}}) {
    ASSERT_TRUE(state.files.contains(device_file)) << device_file;
    EXPECT_TRUE(state.files.at(device_file).bytes == read_file(folder / folder_file))
        << device_file;
  }
}

void expect_folder_record(const fs::path& record, const fs::path& folder, bool success) {
  const auto lines = record_lines(record);
  ASSERT_EQ(lines.size(), 1u);
  const json& packages = lines[0]["packages"];
  EXPECT_EQ(packages["source"], "folder");
  EXPECT_EQ(packages["path"], folder.string());
  EXPECT_TRUE(packages["server"].get<std::string>().starts_with("https://127.0.0.1:")) << packages;
  EXPECT_EQ(packages["saved"].get<std::string>().size(), 20u) << packages;
  EXPECT_EQ(lines[0]["result"], success ? "success" : "failed");
}

// The first save fetches every file once, in the server's layout with sidecars and an index; the
// second fetches no package file and says so; a newly published WebView replaces the old one.
TEST(PackageFolderRun, SaveFetchesEachFileOnceAndOnlyWhatIsNew) {
  Folder folder;
  const fs::path dir = folder / "site packages";
  InstallerSession session({.start_installer = false});
  const auto first = save(session, dir, {"--beta"});
  ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
  for (const std::string& path : {kTrichrome, kWebviewFile, kAppFile, kBetaAppFile}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(requests_for(session, path), 1u);
    EXPECT_TRUE(read_file(dir / path) == read_file(session.package_root() / path));
    const std::string sidecar = read_file(dir / (path + ".sha256"));
    EXPECT_EQ(sidecar.substr(64), "  " + fs::path(path).filename().string() + "\n");
  }
  for (const char* manifest : {"android/webview/version.json", "epaper/android/version.json",
                               "epaper/android/beta/version.json"}) {
    EXPECT_EQ(read_file(dir / manifest), read_file(session.package_root() / manifest));
  }
  const std::string index_text = read_file(dir / "index.json");
  EXPECT_EQ(index_text.find('\r'), std::string::npos);
  const json index = json::parse(index_text);
  EXPECT_EQ(index["format"], 1);
  EXPECT_EQ(index["server"], session.packages().base_url());
  EXPECT_EQ(index["beta"], true);
  ASSERT_EQ(index["files"].size(), 7u) << index;
  for (const json& file : index["files"]) {
    const std::string path = file["path"];
    EXPECT_EQ(file["size"], fs::file_size(dir / path)) << path;
    EXPECT_EQ(file["sha256"].get<std::string>().size(), 64u) << path;
  }
  EXPECT_NE(first.out.find("Saved 4 package files ("), std::string::npos) << first.out;
  EXPECT_TRUE(
      first.out.ends_with("; 0 already there.\nInstall from it with: velmora-installer "
                          "--packages " +
                          dir.string() + "\n"))
      << first.out;
  EXPECT_NE(first.err.find("Downloading " + kTrichrome + "\n"), std::string::npos) << first.err;

  const std::size_t before = session.packages().requests().size();
  const auto second = save(session, dir, {"--beta"});
  ASSERT_EQ(second.exit_status, 0) << second.out << second.err;
  for (const std::string& path : {kTrichrome, kWebviewFile, kAppFile, kBetaAppFile}) {
    EXPECT_EQ(requests_for(session, path), 1u) << path;
  }
  const auto requests = session.packages().requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    EXPECT_TRUE(requests[i].ends_with(".sha256") || requests[i].ends_with("/version.json"))
        << requests[i];
  }
  EXPECT_NE(second.out.find("The package folder " + dir.string() +
                            " is current: nothing new was published (4 package files)."),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.err.find(kTrichrome + " is current\n"), std::string::npos) << second.err;

  // WebView 122 is published: its files come, 121's go; without --beta the beta app goes too.
  const fs::path root = session.package_root();
  fs::copy(root / "android/webview/v121", root / "android/webview/v122");
  std::ofstream(root / "android/webview/version.json", std::ios::trunc) << R"({"version": 122})";
  const auto third = save(session, dir);
  ASSERT_EQ(third.exit_status, 0) << third.out << third.err;
  EXPECT_NE(third.out.find("Saved 2 package files ("), std::string::npos) << third.out;
  EXPECT_NE(third.out.find("; 1 already there. Removed 3 package files no installation needs "
                           "now."),
            std::string::npos)
      << third.out;
  EXPECT_TRUE(fs::exists(dir / "android/webview/v122/trichrome.apk"));
  EXPECT_FALSE(fs::exists(dir / "android/webview/v121"));
  EXPECT_FALSE(fs::exists(dir / "epaper/android/beta"));
  EXPECT_TRUE(fs::exists(dir / kAppFile));
  EXPECT_EQ(json::parse(read_file(dir / "index.json"))["files"].size(), 5u);
}

// A save cut short keeps the partial file and the next save asks only for the rest; a file the
// server's own checksum refuses never lands in the folder.
TEST(PackageFolderRun, ACutSaveResumesAndAFileFailingItsChecksumIsNotKept) {
  Folder folder;
  const fs::path dir = folder / "pk";
  InstallerSession session({.start_installer = false});
  // Large enough that the reset comes after some of the body has arrived.
  std::string large(4 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  std::ofstream(session.package_root() / kWebviewFile, std::ios::binary | std::ios::trunc) << large;
  session.packages().set_fault("/" + kWebviewFile, pkgserver::Fault::CutBody);
  const auto cut = save(session, dir);
  EXPECT_EQ(cut.exit_status, 1) << cut.out << cut.err;
  EXPECT_NE(cut.out.find("The package folder was not brought up to date: download of "),
            std::string::npos)
      << cut.out;
  EXPECT_TRUE(fs::exists(dir / (kWebviewFile + ".partial")));
  EXPECT_FALSE(fs::exists(dir / "index.json"));

  session.packages().clear_faults();
  const auto resumed = save(session, dir);
  ASSERT_EQ(resumed.exit_status, 0) << resumed.out << resumed.err;
  const auto log = session.packages().request_log();
  const auto last = std::find_if(log.rbegin(), log.rend(), [](const pkgserver::LoggedRequest& r) {
    return r.path == "/" + kWebviewFile;
  });
  ASSERT_NE(last, log.rend());
  EXPECT_TRUE(last->range.starts_with("bytes=")) << last->range;
  EXPECT_NE(last->range, "bytes=0-");
  EXPECT_TRUE(read_file(dir / kWebviewFile) == read_file(session.package_root() / kWebviewFile));

  const fs::path other = folder / "other";
  session.packages().set_fault("/" + kAppFile + ".sha256", pkgserver::Fault::WrongSidecar);
  const auto refused = save(session, other);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.out.find("does not match the SHA-256 the server publishes"), std::string::npos)
      << refused.out;
  EXPECT_FALSE(fs::exists(other / kAppFile));
  EXPECT_FALSE(fs::exists(other / "index.json"));
}

// One answer: wait for the prompt, type the text literally, then press the keys.
struct Answer {
  std::string prompt;
  std::string text = {};
  std::vector<std::string> keys = {"Enter"};
};

// The interactive run, exactly as with the server, from a folder saved earlier, the server
// stopped.
TEST(PackageFolderRun, InteractiveInstallWithTheServerStopped) {
  Folder folder;
  const fs::path dir = folder / "pk";
  const fs::path record = folder / "record.jsonl";
  InstallerSession session({.args = {"--packages", dir.string(), "--record", record.string()},
                            .start_installer = false});
  save_then_stop_server(session, dir);
  session.start();
  auto& term = session.terminal();
  for (const Answer& a : std::vector<Answer>{{"Select installation mode:"},
                                             {"Enter a name for your device"},
                                             {"customize the boot logo?", "n", {}}}) {
    ASSERT_TRUE(term.wait_for_text(a.prompt));
    if (!a.text.empty()) term.type(a.text);
    for (const auto& key : a.keys) term.press({key});
  }
  ASSERT_TRUE(term.wait_for_text("Press Enter to exit...", kRunTimeout));
  const std::string screen = term.screen();
  EXPECT_TRUE(screen.ends_with(
      "\n\n   Papyrix stopped\n   Outdated webview version (110.0.5481.154), Downloading...\n"
      "   Webview updated\n   Default webview updated\n   Language settings updated\n"
      "   Time settings updated\n   App mode configured\n   Install remote app version: 2.2.0\n"
      "   App updated\n   Permissions granted\n   App is device owner\n   Epaper app started"
      "\n\n Installation completed successfully!\nPress Enter to exit...\n"))
      << screen;
  EXPECT_NE(screen.find("Packages come from the folder " + dir.string() + " (saved "),
            std::string::npos)
      << screen;
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  expect_provisioned(session, dir);
  expect_folder_record(record, dir, true);
}

// Unattended, for one display and with --all: the same from the folder, the server stopped.
class PackageFolderRunUnattended : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Runs, PackageFolderRunUnattended, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "All" : "OneDisplay");
                         });

TEST_P(PackageFolderRunUnattended, InstallsWithTheServerStopped) {
  Folder folder;
  const fs::path dir = folder / "pk";
  const fs::path record = folder / "record.jsonl";
  const fs::path answers = folder.write("answers.json", R"({"mode": "standard"})");
  std::vector<std::string> args = {"--answers",  answers.string(), "--packages",
                                   dir.string(), "--record",       record.string()};
  if (GetParam()) args.push_back("--all");
  InstallerSession session({.args = args, .start_installer = false, .real_adb_server = true});
  save_then_stop_server(session, dir);
  const auto run = tmuxharness::run_plain(session.command(), session.environment());
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  expect_provisioned(session, dir);
  expect_folder_record(record, dir, true);
}

// A file changed or gone after the save fails the task that needs it; the message names the file
// and how to refresh the folder, and the display does not get it.
TEST(PackageFolderRun, ATamperedOrMissingFileFailsItsTask) {
  struct Case {
    const char* name;
    std::string path;
    std::function<void(const fs::path&)> spoil;
    std::string failed_task;
    std::string what;
  };
  const Case cases[] = {
      {"a tampered app", kAppFile,
       [](const fs::path& file) {
         std::string bytes = read_file(file);
         bytes[bytes.size() / 2] ^= 0x01;
         std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
       },
       "Updating app", " does not match its SHA-256 in the index ("},
      {"a missing WebView library", kTrichrome, [](const fs::path& file) { fs::remove(file); },
       "Updating trichrome", " is missing; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    const fs::path dir = folder / "pk";
    const fs::path record = folder / "record.jsonl";
    const fs::path answers = folder.write("answers.json", R"({"mode": "standard"})");
    InstallerSession session({.args = {"--answers", answers.string(), "--packages", dir.string(),
                                       "--record", record.string()},
                              .start_installer = false});
    save_then_stop_server(session, dir);
    c.spoil(dir / c.path);
    const auto run = tmuxharness::run_plain(session.command(), session.environment());
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    const std::string refresh =
        "; refresh the package folder with velmora-installer "
        "--save-packages " +
        dir.string() + " at a site with internet";
    EXPECT_NE(run.out.find("IOError(IoError(0, \"" + (dir / c.path).string() + c.what),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(refresh + "\"))\n"), std::string::npos) << run.out;
    const auto lines = record_lines(record);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["tasks"].back()["text"], c.failed_task);
    EXPECT_EQ(lines[0]["tasks"].back()["outcome"], "failed");
    EXPECT_FALSE(session.device().snapshot().has_package(kApp));
  }
}

// A folder that was never saved is refused before any device is touched.
TEST(PackageFolderRun, AFolderWithoutAnIndexIsACommandLineProblem) {
  Folder folder;
  InstallerSession session({.start_installer = false});
  const auto run = run_installer(session, {"--packages", (folder / "empty").string()});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, "velmora-installer: --packages " + (folder / "empty").string() +
                         ": not a package folder (it has no index.json): make one with "
                         "velmora-installer --save-packages " +
                         (folder / "empty").string() + " at a site with internet\n");
  EXPECT_TRUE(session.device().snapshot().started_activities.empty());
}

}  // namespace
}  // namespace e2e

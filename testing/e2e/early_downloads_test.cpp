// The interactive run fetches the packages its tasks will need while the questions are asked:
// through Debian's ADB server, the simulated display and a package server with a slow link, what
// a run leaves on the host when it is quit at a question, and that the tasks take over the
// downloads it began.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "installer_session.h"
#include "scratch_folder.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTrichromePath = "/android/webview/v121/trichrome.apk";
// Large enough that its download at kSlowLink lasts well beyond three answers.
constexpr std::size_t kLargeLibrary = 6 << 20;
constexpr std::uint64_t kSlowLink = 1 << 20;  // bytes per second

// The installer's private download folder under the session's TMPDIR.
fs::path download_folder(InstallerSession& session) {
  return session.temp_dir() / ("velmora-" + std::to_string(geteuid()));
}

// Serves a library of kLargeLibrary bytes that still reads as the served descriptor: the
// simulated display takes the descriptor from the head of a file it is given.
void make_library_large(InstallerSession& session) {
  const fs::path file = session.package_root() / kTrichromePath.substr(1);
  std::string bytes = read_file(file);
  bytes.resize(kLargeLibrary, ' ');
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The names of the files in `folder` (its folders, such as the ADB tools', left out), sorted;
// none when it does not exist.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Waits up to `limit` for `file` to hold at least one byte.
bool wait_for_bytes(const fs::path& file, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::file_size(file, ec) > 0 && !ec) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The paths of the display's files under `folder`.
std::vector<std::string> display_files_under(InstallerSession& session, const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& [path, file] : session.device().snapshot().files) {
    if (path.starts_with(folder)) found.push_back(path);
  }
  return found;
}

TEST(EarlyDownloads, QuitAtTheThirdQuestionLeavesOnlyAResumablePartialFile) {
  InstallerSession session(
      {.start_installer = false, .real_adb_server = true, .package_bytes_per_second = kSlowLink});
  make_library_large(session);
  const auto files_before = display_files_under(session, "/data/local/tmp/");
  session.start();
  auto& term = session.terminal();
  ASSERT_TRUE(term.wait_for_text("Select installation mode:"));
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("Enter a name for your device"));
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("customize the boot logo?"));
  const fs::path partial = download_folder(session) / "trichrome-121.apk.partial";
  ASSERT_TRUE(wait_for_bytes(partial, 20s)) << names_in(download_folder(session)).size();
  // Behind the question, where nothing of the download shows.
  const std::string screen = term.screen();
  EXPECT_EQ(screen.find(" B/"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Papyrix"), std::string::npos) << screen;
  term.press({"C-c"});
  EXPECT_EQ(term.wait_for_exit(), 130);

  EXPECT_EQ(names_in(download_folder(session)),
            (std::vector<std::string>{"trichrome-121.apk.partial",
                                      "trichrome-121.apk.partial.validator"}));
  const auto kept = fs::file_size(partial);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, kLargeLibrary);
  // The record names the address and the server's validator, which is what a resume sends.
  EXPECT_EQ(read_file(download_folder(session) / "trichrome-121.apk.partial.validator"),
            session.packages().base_url() + kTrichromePath + "\n" +
                session.packages().etag(kTrichromePath) + "\n");
  EXPECT_EQ(display_files_under(session, "/data/local/tmp/"), files_before);
  EXPECT_TRUE(session.device().snapshot().started_activities.empty());

  // The next run goes on from the partial file: only the rest of the library is asked for.
  ScratchFolder folder("early-downloads");
  const fs::path answers = folder.write("answers.json", R"({"mode": "standard"})");
  const auto next = tmuxharness::run_plain({installer_path(), "--answers", answers.string()},
                                           session.environment());
  EXPECT_EQ(next.exit_status, 0) << next.out << next.err;
  const auto log = session.packages().request_log();
  const auto last = std::find_if(log.rbegin(), log.rend(), [](const pkgserver::LoggedRequest& r) {
    return r.path == kTrichromePath;
  });
  ASSERT_NE(last, log.rend());
  EXPECT_TRUE(last->range.starts_with("bytes=")) << last->range;
  EXPECT_NE(last->range, "bytes=0-");
}

// Every download is done before the last answer; the tasks then use what was fetched, each file
// and each manifest asked for once, and the display ends up installed as without the questions'
// head start.
TEST(EarlyDownloads, TheTasksTakeOverWhatWasFetchedDuringTheQuestions) {
  InstallerSession session({.start_installer = false, .real_adb_server = true});
  session.start();
  auto& term = session.terminal();
  ASSERT_TRUE(term.wait_for_text("Select installation mode:"));
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("Enter a name for your device"));
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("customize the boot logo?"));
  const std::string app = "/epaper/android/v2.2.0/velmora-epaper.apk";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(download_folder(session) / "velmora-epaper-2.2.0.apk") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(fs::exists(download_folder(session) / "velmora-epaper-2.2.0.apk"));
  const auto fetched = session.packages().requests();
  term.type("n");
  ASSERT_TRUE(term.wait_for_text("Press Enter to exit...", 120s));
  EXPECT_NE(term.screen().find("Installation completed successfully!"), std::string::npos)
      << term.screen();
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(session.packages().requests(), fetched);
  EXPECT_EQ(fetched,
            (std::vector<std::string>{"/android/webview/version.json", kTrichromePath + ".sha256",
                                      kTrichromePath, "/android/webview/v121/webview.apk.sha256",
                                      "/android/webview/v121/webview.apk",
                                      "/epaper/android/version.json", app + ".sha256", app}));
  const auto state = session.device().snapshot();
  ASSERT_TRUE(state.has_package("io.velmora.epaper"));
  EXPECT_EQ(state.packages.at("io.velmora.epaper").version_name, "2.2.0");
}

// Answered before the library has come: its task waits for the download begun during the
// questions and shows its bar from where it has got to, under the task's own line.
TEST(EarlyDownloads, ATaskTakesOverADownloadUnderWayWithItsBar) {
  InstallerSession session(
      {.start_installer = false, .real_adb_server = true, .package_bytes_per_second = kSlowLink});
  make_library_large(session);
  session.start();
  auto& term = session.terminal();
  ASSERT_TRUE(term.wait_for_text("Select installation mode:"));
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("Enter a name for your device"));
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("customize the boot logo?"));
  ASSERT_TRUE(wait_for_bytes(download_folder(session) / "trichrome-121.apk.partial", 20s));
  term.type("n");
  ASSERT_TRUE(term.wait_for_text("/6.00 MiB", 20s)) << term.screen();
  const std::string during = term.screen();
  const auto check_line = during.find("Outdated webview version (110.0.5481.154), Downloading...");
  ASSERT_NE(check_line, std::string::npos) << during;
  EXPECT_NE(during.find("/6.00 MiB", check_line), std::string::npos) << during;
  ASSERT_TRUE(term.wait_for_text("Press Enter to exit...", 120s));
  EXPECT_NE(term.screen().find("Installation completed successfully!"), std::string::npos)
      << term.screen();
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  const auto requests = session.packages().requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), kTrichromePath), 1) << requests.size();
  EXPECT_EQ(session.device().snapshot().packages.at("com.google.android.webview").version_name,
            "121.0.6167.178");
}

}  // namespace
}  // namespace e2e

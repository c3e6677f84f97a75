// The wait after the questions: the interactive run in a real terminal (tmux), against the
// simulated display behind Debian's ADB server and the test package server over a link of
// 5 MB/s, with packages of a realistic size (valid ZIP archives of 20, 60 and 20 MiB: a WebView
// update and the app, about 21 s on that link). The questions are answered at a technician's
// pace, about 30 s in all. Each run is on a fresh display:
//   before: packages fetched only after the last answer (VELMORA_TEST_NO_PREFETCH=1, the hook
//           that turns the early fetch off), with an empty download folder; once, as it is long;
//   after:  the run as it is, with an empty download folder;
//   saved:  the run as it is, with every file already saved in the download folder;
// after and saved alternate, `runs` times each. From the last answer to the last task line
// ("Epaper app started") it prints after_questions_before_s and the medians after_questions_s and
// after_questions_saved_s, then after_questions_ratio (after over saved; the target is at most
// 1.1).
//   velmora-bench-single [runs (default 3)] [questions in seconds (default 30)]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "devicesim/package_zip.h"
#include "installer_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t kLinkBytesPerSecond = 5'000'000;

struct BenchPackage {
  const char* path;  // under the package tree
  std::uint64_t size;
};
constexpr BenchPackage kPackages[] = {
    {"android/webview/v121/trichrome.apk", std::uint64_t{20} << 20},
    {"android/webview/v121/webview.apk", std::uint64_t{60} << 20},
    {"epaper/android/v2.2.0/velmora-epaper.apk", std::uint64_t{20} << 20},
};

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "bench: %s\n", text.c_str());
  std::exit(1);
}

std::string fixed(double value, int decimals = 2) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// The served packages replaced by archives of the bench's sizes, their descriptors kept.
void enlarge_packages(const fs::path& root) {
  std::uint64_t seed = 1;
  for (const BenchPackage& package : kPackages) {
    const fs::path file = root / package.path;
    std::ifstream in(file, std::ios::binary);
    const std::string descriptor((std::istreambuf_iterator<char>(in)), {});
    in.close();
    if (auto error = devicesim::write_package_zip(file, descriptor, package.size, seed++)) {
      die(*error);
    }
  }
}

fs::path download_folder(e2e::InstallerSession& session) {
  return session.temp_dir() / ("velmora-" + std::to_string(::geteuid()));
}

void wait_for(tmuxharness::Terminal& term, const std::string& text) {
  if (!term.wait_for_text(text, 120s)) die("\"" + text + "\" never showed:\n" + term.screen());
}

// Answers the questions of a standard installation at a technician's pace, spread over
// `questions`: reading each question, typing the name a key at a time. Returns when the last
// answer was given.
Clock::time_point answer_like_a_technician(tmuxharness::Terminal& term,
                                           std::chrono::milliseconds questions) {
  const auto read = questions / 5;
  wait_for(term, "Select installation mode:");
  std::this_thread::sleep_for(read);
  term.press({"Enter"});
  wait_for(term, "Enter a name for your device");
  const std::string name = "Lobby 3 east";
  for (const char c : name) {
    std::this_thread::sleep_for(read * 2 / static_cast<long>(name.size()));
    term.type(std::string(1, c));
  }
  term.press({"Enter"});
  wait_for(term, "customize the boot logo?");
  std::this_thread::sleep_for(read);
  term.press({"Enter"});
  wait_for(term, "Select a boot logo:");
  std::this_thread::sleep_for(read);
  term.press({"Enter"});
  return Clock::now();
}

// One run on a fresh display; `saved`, when not empty, is copied into the download folder first.
// Returns the seconds from the last answer to the last task line.
double run_once(const fs::path& tree, bool early_fetch, const fs::path& saved,
                std::chrono::milliseconds questions, const fs::path* keep_downloads = nullptr) {
  std::map<std::string, std::string> env;
  if (!early_fetch) env["VELMORA_TEST_NO_PREFETCH"] = "1";
  e2e::InstallerSession session({.env = env,
                                 .start_installer = false,
                                 .real_adb_server = true,
                                 .package_bytes_per_second = kLinkBytesPerSecond});
  fs::remove_all(session.package_root());
  fs::copy(tree, session.package_root(), fs::copy_options::recursive);
  if (!saved.empty()) {
    fs::create_directories(download_folder(session));
    fs::permissions(download_folder(session), fs::perms::owner_all);
    fs::copy(saved, download_folder(session), fs::copy_options::recursive);
  }
  session.start();
  auto& term = session.terminal();
  const auto last_answer = answer_like_a_technician(term, questions);
  wait_for(term, "Epaper app started");
  const double seconds = std::chrono::duration<double>(Clock::now() - last_answer).count();
  wait_for(term, "Press Enter to exit...");
  if (term.screen().find("Installation completed successfully!") == std::string::npos) {
    die("the installation did not complete:\n" + term.screen());
  }
  term.press({"Enter"});
  term.wait_for_exit();
  if (keep_downloads != nullptr) {
    fs::remove_all(*keep_downloads);
    fs::copy(download_folder(session), *keep_downloads, fs::copy_options::recursive);
  }
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int question_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  const std::chrono::milliseconds questions = std::chrono::seconds(question_seconds);
  char folder_template[] = "/tmp/velmora-bench-single.XXXXXX";
  if (!::mkdtemp(folder_template)) die("cannot make a temporary folder");
  const fs::path work = folder_template;
  const fs::path tree = work / "packages";
  {
    // The package tree as the sessions serve it, enlarged.
    e2e::InstallerSession template_session({.start_installer = false});
    fs::copy(template_session.package_root(), tree, fs::copy_options::recursive);
  }
  enlarge_packages(tree);
  std::uint64_t bytes = 0;
  for (const BenchPackage& package : kPackages) bytes += fs::file_size(tree / package.path);
  std::printf("packages %.1f MiB over a %.0f MB/s link: %.1f s; questions about %d s\n",
              static_cast<double>(bytes) / (1 << 20), kLinkBytesPerSecond / 1e6,
              static_cast<double>(bytes) / kLinkBytesPerSecond, question_seconds);
  std::fflush(stdout);

  const fs::path downloads = work / "downloads";
  const double before = run_once(tree, false, {}, questions);
  std::printf("before (fetched after the questions): %s s\n", fixed(before).c_str());
  std::fflush(stdout);
  std::vector<double> after;
  std::vector<double> saved;
  for (int run = 1; run <= runs; ++run) {
    after.push_back(run_once(tree, true, {}, questions, &downloads));
    saved.push_back(run_once(tree, true, downloads, questions));
    std::printf(
        "run %d: after (fetched during the questions) %s s, saved (every file already on "
        "the host) %s s\n",
        run, fixed(after.back()).c_str(), fixed(saved.back()).c_str());
    std::fflush(stdout);
  }

  std::printf("after_questions_before_s=%s\n", fixed(before).c_str());
  std::printf("after_questions_s=%s\n", fixed(median(after)).c_str());
  std::printf("after_questions_saved_s=%s\n", fixed(median(saved)).c_str());
  std::printf("after_questions_ratio=%s\n", fixed(median(after) / median(saved), 3).c_str());
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}

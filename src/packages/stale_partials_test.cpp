// The partial downloads of versions no longer offered go; what is offered, being written or not
// the installer's own stays. Real files in a private folder.
#include "packages/stale_partials.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "packages/resume.h"
#include "platform/file_sink.h"

namespace velmora::packages {
namespace {

namespace fs = std::filesystem;

const std::string kServer = "https://p.test/android/webview";

bool is_webview_file(std::string_view name) {
  return name.starts_with("trichrome-") && name.ends_with(".apk");
}

class StalePartials : public ::testing::Test {
 protected:
  StalePartials()
      : dir_(fs::temp_directory_path() /
             ("velmora-stale-partials-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~StalePartials() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // A partial download of `name` from `url`, as a cut-short download leaves it.
  void partial(const std::string& name, const std::string& url) {
    write(name + ".partial", "PK half");
    write(name + ".partial.validator", format_partial_record({url, "\"etag\""}));
  }
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

TEST_F(StalePartials, OnlyTheFamilysPartialsOfVersionsNoLongerOfferedGo) {
  partial("trichrome-120.apk", kServer + "/v120/trichrome.apk");  // an older version
  partial("trichrome-121.apk", kServer + "/v121/trichrome.apk");  // the offered one
  // The offered name, but a part of another address: it could never be resumed.
  partial("trichrome-122.apk", "https://old.test/v122/trichrome.apk");
  write("trichrome-119.apk.partial.validator", format_partial_record({kServer + "/v119", "x"}));
  write("trichrome-118.apk.partial", "no record");
  // Not partial downloads of the family: a kept whole file, another run's private temporary,
  // other families and other programs' files.
  write("trichrome-119.apk", "PK whole");
  write("trichrome-119.apk.part-4242", "temporary");
  partial("webview-120.apk", kServer + "/v120/webview.apk");
  write("notes.partial", "someone else's");
  write(".partial", "no name");

  remove_stale_partials(dir_, is_webview_file,
                        {{"trichrome-121.apk", kServer + "/v121/trichrome.apk"},
                         {"trichrome-122.apk", kServer + "/v122/trichrome.apk"}});

  EXPECT_EQ(files(),
            (std::set<std::string>{
                "trichrome-121.apk.partial", "trichrome-121.apk.partial.validator",
                "trichrome-119.apk", "trichrome-119.apk.part-4242", "webview-120.apk.partial",
                "webview-120.apk.partial.validator", "notes.partial", ".partial"}));
}

TEST_F(StalePartials, APartialBeingWrittenStaysUntilItsDownloadLetsGo) {
  partial("trichrome-120.apk", kServer + "/v120/trichrome.apk");
  const std::set<std::string> both = {"trichrome-120.apk.partial",
                                      "trichrome-120.apk.partial.validator"};
  {
    // A download of the old version still under way, in this process or another.
    auto writing = platform::FileSink::open_partial(dir_ / "trichrome-120.apk", 7);
    ASSERT_TRUE(writing) << writing.error().message();
    remove_stale_partials(dir_, is_webview_file, {});
    EXPECT_EQ(files(), both);
  }
  remove_stale_partials(dir_, is_webview_file, {});
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace velmora::packages

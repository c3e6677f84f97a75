// Whole files of versions no longer offered go once no run has used them for a while; what is
// offered, recently used or not the family's own file stays. Real files in a private folder.
#include "packages/stale_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "platform/files.h"

namespace velmora::packages {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kUnusedFor = 24h;

bool is_trichrome(std::string_view name) {
  return name.starts_with("trichrome-") && name.ends_with(".apk");
}

class StaleFiles : public ::testing::Test {
 protected:
  StaleFiles()
      : root_(fs::temp_directory_path() /
              ("velmora-stale-files-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        dir_(root_ / "downloads") {
    fs::remove_all(root_);
    fs::create_directories(dir_);
  }
  ~StaleFiles() override { fs::remove_all(root_); }

  // A file at `path` last modified `age` ago.
  void file(const fs::path& path, fs::file_time_type::duration age) {
    std::ofstream(path, std::ios::binary) << "PK whole";
    fs::last_write_time(path, now_ - age);
  }
  std::set<std::string> names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  const fs::file_time_type now_ = fs::file_time_type::clock::now();
  fs::path root_;
  fs::path dir_;
};

TEST_F(StaleFiles, OnlyTheFamilysUnusedFilesOfVersionsNoLongerOfferedGo) {
  file(dir_ / "trichrome-120.apk", 48h);         // an older version, unused for two days
  file(dir_ / "trichrome-118.apk", kUnusedFor);  // unused for exactly the limit
  file(dir_ / "trichrome-121.apk", 48h);         // the offered version
  file(dir_ / "trichrome-119.apk", 1h);          // used an hour ago: a run may still push it
  file(dir_ / "trichrome-117.apk", -1h);         // modified "in the future" (a clock put back)
  // Not whole files of the family: partial downloads and another run's private temporary,
  // another family, another program's file, a folder under a family name.
  file(dir_ / "trichrome-116.apk.partial", 48h);
  file(dir_ / "trichrome-116.apk.part-4242", 48h);
  file(dir_ / "webview-120.apk", 48h);
  file(dir_ / "notes.apk", 48h);
  fs::create_directory(dir_ / "trichrome-115.apk");
  fs::last_write_time(dir_ / "trichrome-115.apk", now_ - 48h);
  // A link under a family name to a file outside the folder: neither the link nor its target is
  // the folder's own file.
  file(root_ / "elsewhere.apk", 48h);
  fs::create_symlink(root_ / "elsewhere.apk", dir_ / "trichrome-114.apk");

  remove_stale_files(dir_, is_trichrome, {"trichrome-121.apk", "trichrome-122.apk"}, kUnusedFor,
                     now_);

  EXPECT_EQ(names(),
            (std::set<std::string>{"trichrome-121.apk", "trichrome-119.apk", "trichrome-117.apk",
                                   "trichrome-116.apk.partial", "trichrome-116.apk.part-4242",
                                   "webview-120.apk", "notes.apk", "trichrome-115.apk",
                                   "trichrome-114.apk"}));
  EXPECT_TRUE(fs::exists(root_ / "elsewhere.apk"));
}

// A run marks a file used when it takes it for a display, so a run whose manifest still offers
// an older version keeps its file while another run, told of a newer one, tidies.
TEST_F(StaleFiles, AFileMarkedUsedStays) {
  file(dir_ / "trichrome-120.apk", 48h);
  file(dir_ / "trichrome-119.apk", 48h);
  ASSERT_TRUE(platform::set_modified_now(dir_ / "trichrome-120.apk"));

  remove_stale_files(dir_, is_trichrome, {"trichrome-121.apk"}, kUnusedFor,
                     fs::file_time_type::clock::now());

  EXPECT_EQ(names(), std::set<std::string>{"trichrome-120.apk"});
  const auto missing = platform::set_modified_now(dir_ / "trichrome-119.apk");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("trichrome-119.apk"), std::string::npos)
      << missing.error().message();
}

}  // namespace
}  // namespace velmora::packages

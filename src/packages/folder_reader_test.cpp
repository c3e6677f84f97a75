// A package folder read for an installation: versions and files come from the folder, each
// checked against the index, and every refusal names the file and how to refresh the folder. No
// server exists in these tests.
#include "packages/folder_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>

#include "packages/package_layout.h"

namespace velmora::packages {
namespace {

namespace fs = std::filesystem;

// Counts what it is told; nothing is drawn.
class CountingBar final : public term::ByteBar {
 public:
  void set_length(std::uint64_t length) override { length_ = length; }
  void set_unknown_length() override {}
  void inc(std::uint64_t delta) override { position_ += delta; }
  std::uint64_t position() const override { return position_; }
  void finish_and_clear() override {}
  void abandon() override {}
  bool is_finished() const override { return false; }
  std::uint64_t length_ = 0;

 private:
  std::uint64_t position_ = 0;
};

platform::Sha256Digest digest_of(const std::string& text) {
  auto hash = platform::Sha256::start();
  hash->update(std::span<const char>(text.data(), text.size()));
  return *hash->finish();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kTrichrome = "android/webview/v121/trichrome.apk";
const std::string kApp = "epaper/android/v2.2.0/velmora-epaper.apk";

// A folder as --save-packages leaves it: manifests, two package files and the index.
class PackageFolder : public ::testing::Test {
 public:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("velmora-folder-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir_);
    index_ = {};
    put("android/webview/version.json", "{\"version\": 121}\r\n");
    put("epaper/android/version.json", "{\"Version\": \"2.2.0\"}\n");
    put(kTrichrome, std::string(200'000, 't'));
    put(kApp, "app bytes");
    write_index();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove(copy_path());
  }

  void put(const std::string& path, const std::string& bytes, bool listed = true) {
    fs::create_directories((dir_ / path).parent_path());
    std::ofstream(dir_ / path, std::ios::binary | std::ios::trunc) << bytes;
    if (listed) index_.files.push_back({path, bytes.size(), digest_of(bytes)});
  }
  void write_index() {
    index_.saved = "2026-12-16T19:30:00Z";
    index_.server = "https://packages.velmora.io";
    std::ofstream(dir_ / "index.json", std::ios::binary | std::ios::trunc) << format_index(index_);
  }
  std::optional<FolderReader> open() {
    auto reader = FolderReader::open(dir_.string());
    EXPECT_TRUE(reader) << reader.error().message();
    if (!reader) return std::nullopt;
    return std::move(*reader);
  }
  // Where a copy goes: outside the folder, as the host's download folder is.
  fs::path copy_path() const { return dir_.string() + "-copy.apk"; }

  fs::path dir_;
  PackageIndex index_;
};

TEST_F(PackageFolder, VersionsAndFilesComeFromTheFolder) {
  const auto reader = open();
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->webview_version(), 121u);
  EXPECT_EQ(reader->app_version("epaper/android"), "2.2.0");
  // A copy replaces an older file of the same name.
  std::ofstream(copy_path(), std::ios::binary) << "an older download";
  CountingBar bar;
  const auto copied = reader->copy_checked(kTrichrome, copy_path(), bar);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(bar.length_, 200'000u);
  EXPECT_EQ(bar.position(), 200'000u);
  EXPECT_TRUE(read_file(copy_path()) == std::string(200'000, 't'));
  EXPECT_EQ(reader->folder_text(), dir_.string());
  EXPECT_EQ(reader->index().saved, "2026-12-16T19:30:00Z");
  EXPECT_EQ(reader->index().server, "https://packages.velmora.io");
}

TEST_F(PackageFolder, AMissingOrDamagedFileIsRefusedWithHowToRefresh) {
  struct Case {
    const char* name;
    std::function<void(PackageFolder&)> arrange;
    std::string path;
    std::string what;
  };
  const Case cases[] = {
      {"missing", [](PackageFolder& f) { fs::remove(f.dir_ / kApp); }, kApp, " is missing; "},
      {"one byte changed",
       [](PackageFolder& f) { f.put(kTrichrome, "x" + std::string(199'999, 't'), false); },
       kTrichrome, " does not match its SHA-256 in the index ("},
      {"cut short", [](PackageFolder& f) { f.put(kApp, "app", false); }, kApp,
       " holds 3 bytes, the index lists 9; "},
      {"not listed", [](PackageFolder&) {}, "epaper/android/v9/velmora-epaper.apk",
       " is not in the package folder's index; "},
      {"outside the folder", [](PackageFolder&) {}, "epaper/android/v../../x.apk",
       " cannot be in a package folder; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange(*this);
    const auto reader = open();
    ASSERT_TRUE(reader);
    CountingBar bar;
    const auto provided = reader->copy_checked(c.path, copy_path(), bar);
    ASSERT_FALSE(provided);
    // Nothing that failed its check is left where the device would get it from.
    EXPECT_FALSE(fs::exists(copy_path()));
    EXPECT_FALSE(fs::exists(copy_path().string() + ".part-" + std::to_string(getpid())));
    EXPECT_EQ(provided.error().kind(), ErrorKind::IOError);
    const std::string message = provided.error().message();
    const std::string shown =
        is_portable_path(c.path) ? host_path_in(dir_, c.path).string() : "\"" + c.path + "\"";
    EXPECT_TRUE(message.starts_with(shown + c.what)) << message;
    EXPECT_TRUE(
        message.ends_with("refresh the package folder with velmora-installer "
                          "--save-packages " +
                          dir_.string() + " at a site with internet"))
        << message;
    TearDown();
  }
}

TEST_F(PackageFolder, ManifestsAreCheckedToo) {
  put("epaper/android/version.json", "{\"Version\": \"9.9.9\"}\n", false);
  const auto reader = open();
  ASSERT_TRUE(reader);
  const auto version = reader->app_version("epaper/android");
  ASSERT_FALSE(version);
  EXPECT_NE(version.error().message().find("version.json does not match its SHA-256"),
            std::string::npos)
      << version.error().message();
  // The beta app was not saved: the hint says to save it.
  const auto beta = reader->app_version("epaper/android/beta");
  ASSERT_FALSE(beta);
  EXPECT_TRUE(beta.error().message().ends_with("--save-packages " + dir_.string() +
                                               " --beta at a site with internet"))
      << beta.error().message();
}

TEST_F(PackageFolder, AFolderWithoutAReadableIndexIsRefused) {
  fs::remove(dir_ / "index.json");
  auto none = FolderReader::open(dir_.string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "not a package folder (it has no index.json): make one with "
            "velmora-installer --save-packages " +
                dir_.string() + " at a site with internet");
  std::ofstream(dir_ / "index.json") << "{\"format\": 1}";
  auto broken = FolderReader::open(dir_.string());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), (dir_ / "index.json").string() +
                                          " is not a package folder's index: \"saved\" must be "
                                          "a string");
}

}  // namespace
}  // namespace velmora::packages

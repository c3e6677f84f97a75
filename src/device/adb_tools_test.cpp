#include "device/adb_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/temp_dir.h"

namespace velmora::device {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DeployTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::temp_directory_path() / ("deploy-test-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::span<const unsigned char> bytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
  }

  fs::path root_;
  const EmbeddedFile files_[3] = {{"adb.exe", bytes("tool program bytes")},
                                  {"AdbWinApi.dll", bytes("first library")},
                                  {"AdbWinUsbApi.dll", bytes("")}};
};

TEST_F(DeployTest, FirstRunWritesEveryFileAndSecondRunWritesNothing) {
  const fs::path folder = root_ / "a" / kToolFolderName;
  auto tool = deploy_files(folder, files_);
  ASSERT_TRUE(tool) << tool.error().message();
  EXPECT_EQ(*tool, folder / "adb.exe");
  EXPECT_EQ(read_all(folder / "adb.exe"), "tool program bytes");
  EXPECT_EQ(read_all(folder / "AdbWinApi.dll"), "first library");
  EXPECT_EQ(fs::file_size(folder / "AdbWinUsbApi.dll"), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
  EXPECT_TRUE((fs::status(folder / "adb.exe").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);

  struct stat before {};
  ASSERT_EQ(stat((folder / "AdbWinApi.dll").c_str(), &before), 0);
  ASSERT_TRUE(deploy_files(folder, files_));
  struct stat after {};
  ASSERT_EQ(stat((folder / "AdbWinApi.dll").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "an identical file was rewritten";
}

TEST_F(DeployTest, MissingTruncatedOrAlteredFilesAreRepaired) {
  const fs::path folder = root_ / kToolFolderName;
  ASSERT_TRUE(deploy_files(folder, files_));
  fs::remove(folder / "AdbWinApi.dll");
  fs::resize_file(folder / "adb.exe", 4);
  std::ofstream(folder / "AdbWinUsbApi.dll") << "junk";
  ASSERT_TRUE(deploy_files(folder, files_));
  EXPECT_EQ(read_all(folder / "adb.exe"), "tool program bytes");
  EXPECT_EQ(read_all(folder / "AdbWinApi.dll"), "first library");
  EXPECT_EQ(fs::file_size(folder / "AdbWinUsbApi.dll"), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3)
      << "a temporary file was left behind";
}

TEST_F(DeployTest, PlainFileWhereTheFolderShouldBeFails) {
  std::ofstream(root_ / kToolFolderName) << "not a folder";
  auto tool = deploy_files(root_ / kToolFolderName, files_);
  ASSERT_FALSE(tool);
  EXPECT_FALSE(tool.error().message().empty());
}

class TempDirTest : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    setenv("TMPDIR", root_.c_str(), 1);
    private_ = root_ / ("velmora-" + std::to_string(geteuid()));
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    DeployTest::TearDown();
  }
  fs::path private_;
};

TEST_F(TempDirTest, CreatesAPrivateFolderAndReusesIt) {
  auto dir = platform::installer_temp_dir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, private_);
  struct stat info {};
  ASSERT_EQ(stat(private_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(platform::installer_temp_dir());
}

TEST_F(TempDirTest, RefusesAFolderOthersCanWriteOrOwn) {
  fs::create_directory(private_);
  chmod(private_.c_str(), 0777);
  auto writable = platform::installer_temp_dir();
  ASSERT_FALSE(writable);
  EXPECT_NE(writable.error().message().find("writable by other users"), std::string::npos);

  chmod(private_.c_str(), 0700);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(private_.c_str(), 65534, 65534), 0);
    auto foreign = platform::installer_temp_dir();
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().message().find("belongs to another user"), std::string::npos);
  }
}

TEST_F(TempDirTest, RefusesASymlinkPlantedUnderItsName) {
  fs::create_directory(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", private_);
  EXPECT_FALSE(platform::installer_temp_dir());
}

TEST(CarriedTools, LinuxBuildCarriesTheAdbProgramByteForByte) {
  const auto tools = carried_adb_tools();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].name, "adb");
  const std::string on_disk = read_all(VELMORA_ADB_TOOLS_DIR_FOR_TEST "/adb");
  ASSERT_EQ(tools[0].bytes.size(), on_disk.size());
  EXPECT_TRUE(std::equal(tools[0].bytes.begin(), tools[0].bytes.end(),
                         reinterpret_cast<const unsigned char*>(on_disk.data())));
  EXPECT_FALSE(carries_test_bundle());
}

}  // namespace
}  // namespace velmora::device

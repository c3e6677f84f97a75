/*
 * Runs the POSIX lookup against a TMPDIR that each test gets for itself. The fixture makes a fresh
 * root, points the variable at it and works out the path the code should choose; afterwards it
 * unsets the variable and deletes the root. The tests then put different things at that path, or
 * break the root itself, and look at the result or the error text.
 */
#include "platform/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// TMPDIR points at a fresh folder of the test's own; private_ is where the installer's folder
// goes in it.
class TempDirTest : public testing::Test {
 protected:
  void SetUp() override {
    // Must come before setenv(), because temp_directory_path() reads TMPDIR too. The process id
    // and test name keep runs and tests apart.
    root_ =
        fs::temp_directory_path() / ("temp-dir-test-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("TMPDIR", root_.c_str(), 1);
    private_ = root_ / ("velmora-" + std::to_string(geteuid()));
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    fs::remove_all(root_);
  }

  fs::path root_;
  fs::path private_;
};

TEST_F(TempDirTest, CreatesAPrivateFolderAndReusesIt) {
  auto dir = installer_temp_dir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, private_);
  struct stat info {};
  ASSERT_EQ(stat(private_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The second call meets the existing folder and so takes the EEXIST path.
  EXPECT_TRUE(installer_temp_dir());
}

TEST_F(TempDirTest, RefusesAFolderOthersCanWriteOrOwn) {
  fs::create_directory(private_);
  // Set with chmod because the umask would normally take write bits away from a newly created
  // directory.
  chmod(private_.c_str(), 0777);
  auto writable = installer_temp_dir();
  ASSERT_FALSE(writable);
  EXPECT_NE(writable.error().message().find("writable by other users"), std::string::npos);

  // With the mode back at 0700, a foreign owner is the only ground left for a refusal.
  chmod(private_.c_str(), 0700);
  // Giving a directory to another user normally takes root, so other users skip this part.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(private_.c_str(), 65534, 65534), 0);
    auto foreign = installer_temp_dir();
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().message().find("belongs to another user"), std::string::npos);
  }
}

TEST_F(TempDirTest, AFolderThatCannotBeMadeIsNamed) {
  fs::remove_all(root_);
  // With a regular file as the parent, mkdir() fails with ENOTDIR, not EEXIST, which leads to the
  // error that carries the path. The temporary stream closes the file at the end of the statement.
  std::ofstream(root_) << "a file where the temporary folder should be";
  auto dir = installer_temp_dir();
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().message().starts_with(private_.string() + ": ")) << dir.error().message();
  fs::remove(root_);
}

TEST_F(TempDirTest, RefusesASymlinkPlantedUnderItsName) {
  fs::create_directory(root_ / "elsewhere");
  // The link's target is a directory of the same user, so the refusal depends on the link itself
  // being examined and not what it points to.
  fs::create_directory_symlink(root_ / "elsewhere", private_);
  EXPECT_FALSE(installer_temp_dir());
}

}  // namespace
}  // namespace velmora::platform

#include "device/adb_tools.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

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

// Other builds' hash-named folders go, unless a program runs from one (its ADB server); the
// current folder and names that are not the installer's stay.
TEST_F(DeployTest, OtherBuildsToolFoldersGoUnlessAProgramRunsFromThem) {
  const fs::path tools = root_ / kToolFolderName;
  for (const char* folder : {"1234abcd", "0badf00d", "deadbeef", "notes", "0BADF00D", "0badf00"}) {
    fs::create_directories(tools / folder);
    std::ofstream(tools / folder / "adb") << "tool";
  }
  std::ofstream(tools / "cafebabe") << "a file, not a tool folder";
  fs::create_directory_symlink(tools / "notes", tools / "feedface");
  // A running program started from another build's folder, as its ADB server would be.
  fs::copy_file("/bin/sleep", tools / "deadbeef" / "sleep");
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    const std::string program = (tools / "deadbeef" / "sleep").string();
    execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until the program has replaced the child, the child runs the test binary.
  const std::string exe = "/proc/" + std::to_string(server) + "/exe";
  for (int i = 0; i < 2000 && fs::read_symlink(exe).filename() != "sleep"; ++i) usleep(1000);

  remove_other_tool_folders(tools, tools / "1234abcd");
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(tools)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  };
  EXPECT_EQ(names(), (std::set<std::string>{"1234abcd", "deadbeef", "notes", "0BADF00D", "0badf00",
                                            "cafebabe", "feedface"}));
  EXPECT_TRUE(fs::exists(tools / "1234abcd" / "adb"));
  EXPECT_TRUE(fs::exists(tools / "notes" / "adb"));

  // Once the server has ended, its folder goes too.
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  remove_other_tool_folders(tools, tools / "1234abcd");
  EXPECT_EQ(names(), (std::set<std::string>{"1234abcd", "notes", "0BADF00D", "0badf00", "cafebabe",
                                            "feedface"}));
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

TEST_F(DeployTest, ToolFolderDependsOnTheCarriedNamesAndContentsOnly) {
  const fs::path folder = tool_folder(root_, files_);
  EXPECT_EQ(folder.parent_path(), root_ / kToolFolderName);
  const std::string tag = folder.filename().string();
  EXPECT_EQ(tag.size(), 8u);
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
  EXPECT_EQ(tool_folder(root_, files_), folder);

  const EmbeddedFile other_bytes[3] = {
      files_[0], {"AdbWinApi.dll", bytes("first librarz")}, files_[2]};
  const EmbeddedFile other_name[3] = {files_[0], files_[1], {"AdbWinUsbApi.dl", bytes("")}};
  // The same bytes split differently between two files.
  const EmbeddedFile moved_byte[3] = {{"adb.exe", bytes("tool program byte")},
                                      {"AdbWinApi.dll", bytes("sfirst library")},
                                      files_[2]};
  for (const auto& other :
       {std::span<const EmbeddedFile>(other_bytes), std::span<const EmbeddedFile>(other_name),
        std::span<const EmbeddedFile>(moved_byte)}) {
    EXPECT_NE(tool_folder(root_, other), folder);
  }
}

// A folder or file that cannot be made is named in the message, whichever step failed.
TEST_F(DeployTest, FailuresNameTheFolderOrFile) {
  struct Case {
    const char* name;
    std::function<fs::path()> plant;  // makes the obstacle; returns the path the message names
  };
  const fs::path folder = root_ / "tools";
  const Case cases[] = {
      {"a file where a parent folder should be",
       [&] {
         std::ofstream(root_ / "tools") << "a file";
         return folder / "inner";
       }},
      {"a folder where the temporary file should be",
       [&] {
         fs::create_directories(folder / ("adb.exe.part-" + std::to_string(getpid())));
         return folder / "adb.exe";
       }},
      {"a folder where the tool should be",
       [&] {
         fs::create_directories(folder / "AdbWinApi.dll" / "inside");
         return folder / "AdbWinApi.dll";
       }},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    const fs::path named = c.plant();
    const fs::path target = named.filename() == "inner" ? named : folder;
    auto tool = deploy_files(target, files_);
    ASSERT_FALSE(tool) << c.name;
    EXPECT_TRUE(tool.error().message().starts_with(named.string() + ": "))
        << c.name << ": " << tool.error().message();
    EXPECT_NE(tool.error().code, 0) << c.name;
  }
}

// Debian's adb and its four private libraries, each byte for byte except that a run path
// naming Debian's library folder now reads "$ORIGIN" (in the same place, the same size).
TEST(CarriedTools, LinuxBuildCarriesAdbAndItsLibrariesLookingBesideThemselves) {
  const auto tools = carried_adb_tools();
  const std::string debian_run_path = VELMORA_ADB_LIBRARY_DIR_FOR_TEST;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"adb", VELMORA_ADB_TOOLS_DIR_FOR_TEST "/adb"},
      {"libbase.so.0", debian_run_path + "/libbase.so.0"},
      {"libcrypto.so.0", debian_run_path + "/libcrypto.so.0"},
      {"libcutils.so.0", debian_run_path + "/libcutils.so.0"},
      {"liblog.so.0", debian_run_path + "/liblog.so.0"},
  };
  ASSERT_EQ(tools.size(), expected.size());
  int patched = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [name, source] = expected[i];
    EXPECT_EQ(tools[i].name, name);
    const std::string original = read_all(source);
    const std::string carried(reinterpret_cast<const char*>(tools[i].bytes.data()),
                              tools[i].bytes.size());
    ASSERT_EQ(carried.size(), original.size()) << name;
    const std::size_t at = original.find(debian_run_path + '\0');
    if (at == std::string::npos) {
      EXPECT_EQ(carried, original) << name;
      continue;
    }
    ++patched;
    EXPECT_EQ(carried.substr(0, at), original.substr(0, at)) << name;
    EXPECT_EQ(carried.substr(at, 8), std::string("$ORIGIN\0", 8)) << name;
    const std::size_t end = at + debian_run_path.size();
    EXPECT_EQ(carried.substr(end), original.substr(end)) << name;
  }
  EXPECT_EQ(patched, 4) << "adb, libbase, libcutils and liblog name Debian's folder";
  EXPECT_FALSE(carries_test_bundle());
}

}  // namespace
}  // namespace velmora::device

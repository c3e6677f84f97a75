/*
 * Runs the sink against real files in a directory of its own. One test takes a partial file
 * through being kept, locked, resumed, committed, cut back and removed; the other checks which
 * leftover names the tidy-up deletes. Both judge the outcome by the file content and the sorted
 * directory listing, so an unexpected leftover fails them too.
 */
#include "platform/file_sink.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

class FileSinkTest : public ::testing::Test {
 protected:
  // The process id keeps simultaneous runs apart; whatever an earlier run with the same id left
  // behind is cleared first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmora-file-sink-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      found.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted to be comparable.
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path dir_;
};

TEST_F(FileSinkTest, PartialFileIsKeptUntilCommittedOrRemoved) {
  const fs::path target = dir_ / "a.apk";
  {
    auto sink = FileSink::open_partial(target, 0);
    ASSERT_TRUE(sink) << sink.error().message();
    ASSERT_TRUE(sink->write(std::string_view("hello ")));
  }  // dropped uncommitted: kept
  EXPECT_EQ(read(FileSink::partial_path(target)), "hello ");
  {
    // Another writer of the same partial file is refused while one has it.
    auto sink = FileSink::open_partial(target, 6);
    ASSERT_TRUE(sink);
    // An flock belongs to the open file rather than the process, so a second open conflicts even
    // here. Keep 0 would empty the file; "hello world" further down shows that the refusal comes
    // before any cut.
    auto second = FileSink::open_partial(target, 0);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().message().find("another installer run"), std::string::npos);
    ASSERT_TRUE(sink->write(std::string_view("world")));
    ASSERT_TRUE(sink->commit());
  }
  EXPECT_EQ(read(target), "hello world");
  EXPECT_EQ(names(), std::vector<std::string>{"a.apk"});

  write(FileSink::partial_path(target), "abcdef");
  {
    auto sink = FileSink::open_partial(target, 3);  // keeps "abc"
    ASSERT_TRUE(sink);
    ASSERT_TRUE(sink->write(std::string_view("XY")));
  }
  EXPECT_EQ(read(FileSink::partial_path(target)), "abcXY");
  // "abcXY" has 5 bytes, one fewer than the 6 asked for.
  EXPECT_FALSE(FileSink::open_partial(target, 6));  // shorter than the part to keep
  {
    auto sink = FileSink::open_partial(target, 0);
    ASSERT_TRUE(sink);
    sink->remove();
  }
  EXPECT_EQ(names(), std::vector<std::string>{"a.apk"});
}

TEST_F(FileSinkTest, StaleTemporariesOfEndedRunsAreRemoved) {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stream buffers the child inherited from the test runner.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // its process id now names no process
  const std::string ended = std::to_string(child);
  const std::string running = std::to_string(::getpid());
  // Only the first name may go. The others are a live process's file, a resumable file, its
  // companion, a suffix that is not a number, and a finished file.
  for (const std::string& name : std::vector<std::string>{
           "trichrome-121.apk.part-" + ended, "trichrome-121.apk.part-" + running,
           "webview-121.apk.partial", "webview-121.apk.partial.validator", "notes.part-x1",
           "velmora-epaper.apk"}) {
    write(dir_ / name, "x");
  }
  FileSink::remove_stale_temporaries(dir_);
  EXPECT_EQ(names(), (std::vector<std::string>{"notes.part-x1", "trichrome-121.apk.part-" + running,
                                               "velmora-epaper.apk", "webview-121.apk.partial",
                                               "webview-121.apk.partial.validator"}));
}

}  // namespace
}  // namespace velmora::platform

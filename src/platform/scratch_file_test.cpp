/*
 * Runs the scratch file against a real folder on disk. One test takes a single file through
 * creation, two appends, reading, clearing, reuse and a move, and looks into the folder both while
 * the file is open and after it is closed. The other checks the error for a folder that does not
 * exist.
 */
#include "platform/scratch_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

std::string read_all(ScratchFile& file) {
  std::string text;
  char buffer[7];  // small, so reads cross chunk borders
  for (;;) {
    // The text collected so far doubles as the next offset: 23 bytes arrive as 7, 7, 7 and 2, and
    // the following read returns 0 and ends the loop.
    auto n = file.read_at(text.size(), buffer, sizeof buffer);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) return text;
    text.append(buffer, *n);
  }
}

TEST(ScratchFile, ReadsBackWhatWasAppendedLeavesNoNameAndEmptiesForReuse) {
  const fs::path dir =
      fs::temp_directory_path() / ("velmora-scratch-" + std::to_string(::getpid()));
  // A process id can recur, so leftovers of an earlier run are removed first; the is_empty checks
  // depend on that.
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    auto file = ScratchFile::create(dir);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    ASSERT_TRUE(file->append(std::string_view("first part, ")).has_value());
    ASSERT_TRUE(file->append(std::string_view("second part")).has_value());
    // 12 bytes from the first append plus 11 from the second.
    EXPECT_EQ(file->size(), 23u);
    EXPECT_EQ(read_all(*file), "first part, second part");
    // Nobody else sees it: the folder lists nothing while it is open.
    EXPECT_TRUE(fs::is_empty(dir));

    ASSERT_TRUE(file->clear().has_value());
    EXPECT_EQ(file->size(), 0u);
    EXPECT_EQ(read_all(*file), "");
    ASSERT_TRUE(file->append(std::string_view("again")).has_value());
    // Both objects are destroyed at the end of the block, but the moved-from one holds -1, so the
    // descriptor is closed once.
    ScratchFile moved = std::move(*file);
    EXPECT_EQ(read_all(moved), "again");
  }
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

TEST(ScratchFile, AMissingFolderIsNamedInTheError) {
  const auto file = ScratchFile::create("/nonexistent-velmora-folder");
  ASSERT_FALSE(file.has_value());
  EXPECT_NE(file.error().message().find("/nonexistent-velmora-folder"), std::string::npos)
      << file.error().message();
}

}  // namespace
}  // namespace velmora::platform

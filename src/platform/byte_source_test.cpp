/*
 * Checks MemorySource and FileSource by reading known bytes back, in pieces through read and at
 * chosen offsets through read_at. The file tests write their data into a temporary directory that
 * the fixture creates before each test and deletes afterwards, then open it with open_file_source.
 * A missing path and a directory must both come back as errors.
 */
#include "platform/byte_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace velmora::platform {
namespace {

// Reads until a count of zero, which marks the end; a failed read is reported and returns the
// bytes gathered so far.
std::string drain(ByteSource& source, std::size_t piece) {
  std::string out;
  std::string buffer(piece, '\0');
  for (;;) {
    const auto count = source.read(buffer.data(), buffer.size());
    EXPECT_TRUE(count);
    if (!count || *count == 0) return out;
    out.append(buffer.data(), *count);
  }
}

TEST(MemorySource, YieldsTheBytesInPiecesThenEnds) {
  // The explicit length keeps the zero byte and what follows it, which a plain C string would cut
  // off after "ab".
  const std::string bytes("ab\0cdefg", 8);
  MemorySource source(bytes);
  EXPECT_EQ(drain(source, 3), bytes);
  char c;
  EXPECT_EQ(source.read(&c, 1), 0u);
}

class FileSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("velmora-byte-source-") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FileSourceTest, ReadsTheWholeFileAndKnowsItsSize) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);
  const auto path = dir_ / "data.bin";
  std::ofstream(path, std::ios::binary) << bytes;

  auto source = open_file_source(path);
  ASSERT_TRUE(source) << source.error().message();
  EXPECT_EQ(source->size(), bytes.size());
  FileSource moved = std::move(*source);
  EXPECT_EQ(drain(moved, 65535), bytes);
}

TEST_F(FileSourceTest, ReadsAtAnOffsetAndStopsAtTheEnd) {
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 13);
  const auto path = dir_ / "data.bin";
  std::ofstream(path, std::ios::binary) << bytes;
  auto source = open_file_source(path);
  ASSERT_TRUE(source) << source.error().message();
  struct Case {
    std::uint64_t offset;
    std::size_t size;
  };
  // In turn: inside the file, ending exactly at its end, crossing it (10 of 64 bytes exist),
  // starting at it, and an offset beyond 32 bits.
  for (const Case c :
       {Case{0, 10}, Case{70000, 30000}, Case{99990, 64}, Case{100000, 8}, Case{1ull << 40, 8}}) {
    std::string buffer(c.size, '\0');
    const auto count = source->read_at(c.offset, buffer.data(), buffer.size());
    ASSERT_TRUE(count) << c.offset;
    // substr throws when the offset is past the end, hence the guard.
    const std::string expected =
        c.offset < bytes.size() ? bytes.substr(c.offset, c.size) : std::string();
    EXPECT_EQ(buffer.substr(0, *count), expected) << c.offset;
  }
}

TEST_F(FileSourceTest, MissingFileAndDirectoryAreSystemErrors) {
  const auto missing = open_file_source(dir_ / "absent.apk");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().code, 0);
  EXPECT_FALSE(missing.error().text.empty());
  EXPECT_FALSE(open_file_source(dir_));
}

}  // namespace
}  // namespace velmora::platform

#include "packages/zip_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/zip_archive.h"

namespace velmora::packages {
namespace {

using ziptest::Entry;
using ziptest::patched;
using ziptest::zip;

// The last bytes of `file` that the checks examine.
std::string_view check_tail(const std::string& file) {
  const std::size_t tail = std::min(file.size(), kZipEndWindow);
  return std::string_view(file).substr(file.size() - tail);
}

ZipEnd check(const std::string& file) {
  return check_zip_end(check_tail(file), file.size());
}

TEST(ZipEnd, Table) {
  const std::vector<Entry> two = {{"AndroidManifest.xml", std::string(300, 'm')},
                                  {"classes.dex", std::string(5000, 'd')}};
  const std::string sound = zip(two);
  const std::string sound64 = zip(two, "", true);
  // Larger than the window, so the record's offsets lie before the bytes examined.
  const std::string large = zip({{"lib/arm64/libwebview.so", std::string(300'000, 'x')}});
  struct Case {
    const char* name;
    std::string file;
    ZipEnd expected;
  };
  const Case cases[] = {
      {"two entries", sound, ZipEnd::Sound},
      {"with a comment", zip(two, "signed build 121"), ZipEnd::Sound},
      {"empty archive", zip({}), ZipEnd::Sound},
      {"ZIP64 end", sound64, ZipEnd::Sound},
      {"ZIP64 end with a comment", zip(two, "c", true), ZipEnd::Sound},
      {"larger than the window", large, ZipEnd::Sound},
      {"one byte missing", sound.substr(0, sound.size() - 1), ZipEnd::Missing},
      {"half missing", sound.substr(0, sound.size() / 2), ZipEnd::Missing},
      {"large, half missing", large.substr(0, large.size() / 2), ZipEnd::Missing},
      {"ten bytes", sound.substr(0, 10), ZipEnd::Missing},
      {"empty file", "", ZipEnd::Missing},
      {"bytes appended", sound + "abc", ZipEnd::Missing},
      {"not a ZIP archive", R"({"package": "com.google.android.webview"})", ZipEnd::Missing},
      {"something in front", std::string(100, 'p') + sound, ZipEnd::Inconsistent},
      {"directory offset moved", patched(sound, -6, 7, 4), ZipEnd::Inconsistent},
      {"directory size changed", patched(sound, -10, 50, 4), ZipEnd::Inconsistent},
      {"more entries than fit", patched(patched(sound, -14, 9, 2), -12, 9, 2),
       ZipEnd::Inconsistent},
      {"entry counts disagree", patched(sound, -12, 3, 2), ZipEnd::Inconsistent},
      {"second disk", patched(sound, -18, 1, 2), ZipEnd::Inconsistent},
      {"ZIP64 locator damaged", patched(sound64, -42, 0, 4), ZipEnd::Inconsistent},
      {"ZIP64 record moved", patched(sound64, -34, 3, 8), ZipEnd::Inconsistent},
      {"ZIP64 directory offset moved", patched(sound64, -50, 1, 8), ZipEnd::Inconsistent},
      {"ZIP64 end, half missing", sound64.substr(0, sound64.size() / 2), ZipEnd::Missing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.file), c.expected) << c.name;
  }
}

// A ZIP64 locator is read from the file, so any offset may stand in it: one within a record's
// length of 2^64 once wrapped the bounds check and read before the bytes held. An end record
// that defers to ZIP64 with no ZIP64 record where the locator points is inconsistent, whatever
// the offset, whether the file is all that is held or its tail.
TEST(ZipEnd, Zip64LocatorOffsetsNearTheTopOfTheRange) {
  // 56 zero bytes where a ZIP64 record would be, the locator, an end record deferring to it.
  const auto file = [](std::uint64_t locator_offset) {
    return std::string(56, '\0') + "PK\x06\x07" + ziptest::le(0, 4) +
           ziptest::le(locator_offset, 8) + ziptest::le(1, 4) + "PK\x05\x06" + ziptest::le(0, 4) +
           ziptest::le(0xFFFF, 2) + ziptest::le(0xFFFF, 2) + ziptest::le(0, 4) + ziptest::le(0, 4) +
           ziptest::le(0, 2);
  };
  const std::uint64_t top = ~std::uint64_t{0};
  for (std::uint64_t below = 0; below < 80; ++below) {
    const std::string bytes = file(top - below);
    ASSERT_EQ(bytes.size(), 98u);
    EXPECT_EQ(check_zip_end(bytes, bytes.size()), ZipEnd::Inconsistent) << below;
    EXPECT_EQ(check_zip_end(bytes, bytes.size() + 0x10000), ZipEnd::Inconsistent) << below;
    EXPECT_EQ(check_zip_end(bytes, top), ZipEnd::Inconsistent) << below;
  }
  // The same shape pointing where the zeros are: no ZIP64 record signature there either.
  EXPECT_EQ(check_zip_end(file(0), 98), ZipEnd::Inconsistent);
}

// Where the central directory lies, for the readers that go on to what precedes it.
TEST(ZipEnd, LocatesTheCentralDirectory) {
  const std::vector<Entry> two = {{"a", std::string(300, 'm')}, {"b", std::string(70, 'd')}};
  const std::string plain = zip(two, "note");
  const std::size_t directory_at = 2 * 31 + 300 + 70;  // two local headers with one-letter names
  const auto found = locate_zip_directory(check_tail(plain), plain.size());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->offset, directory_at);
  EXPECT_EQ(found->size, 2u * 47);
  EXPECT_EQ(found->entries, 2u);
  EXPECT_EQ(found->end_record, plain.size() - 22 - 4);
  EXPECT_FALSE(found->zip64);

  const std::string zip64 = zip(two, "", true);
  const auto deferred = locate_zip_directory(check_tail(zip64), zip64.size());
  ASSERT_TRUE(deferred);
  EXPECT_EQ(deferred->offset, directory_at);
  EXPECT_TRUE(deferred->zip64);

  EXPECT_EQ(locate_zip_directory(check_tail(plain + "x"), plain.size() + 1).error(),
            ZipEnd::Missing);
  EXPECT_EQ(locate_zip_directory(check_tail(patched(plain, -10, 7, 4)), plain.size()).error(),
            ZipEnd::Inconsistent);
}

}  // namespace
}  // namespace velmora::packages

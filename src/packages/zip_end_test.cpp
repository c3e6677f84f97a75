#include "packages/zip_end.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packages/cached_file.h"

namespace velmora::packages {
namespace {

std::string le(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

struct Entry {
  std::string name, data;
};

// A ZIP archive of stored entries, as an APK lays them out (CRCs are not checked).
std::string zip(const std::vector<Entry>& entries, const std::string& comment = "",
                bool zip64 = false) {
  std::string archive, directory;
  for (const Entry& entry : entries) {
    const std::uint64_t offset = archive.size();
    archive += "PK\x03\x04" + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
               le(entry.data.size(), 4) + le(entry.data.size(), 4) + le(entry.name.size(), 2) +
               le(0, 2) + entry.name + entry.data;
    directory += "PK\x01\x02" + le(20, 2) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
                 le(entry.data.size(), 4) + le(entry.data.size(), 4) + le(entry.name.size(), 2) +
                 le(0, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(offset, 4) + entry.name;
  }
  const std::uint64_t directory_at = archive.size();
  archive += directory;
  const std::uint64_t count = entries.size();
  if (zip64) {
    const std::uint64_t record_at = archive.size();
    archive += "PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
               le(count, 8) + le(count, 8) + le(directory.size(), 8) + le(directory_at, 8);
    archive += "PK\x06\x07" + le(0, 4) + le(record_at, 8) + le(1, 4);
    archive += "PK\x05\x06" + le(0xFFFF, 2) + le(0xFFFF, 2) + le(0xFFFF, 2) + le(0xFFFF, 2) +
               le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(comment.size(), 2) + comment;
  } else {
    archive += "PK\x05\x06" + le(0, 2) + le(0, 2) + le(count, 2) + le(count, 2) +
               le(directory.size(), 4) + le(directory_at, 4) + le(comment.size(), 2) + comment;
  }
  return archive;
}

// The last bytes of `file` that the checks examine.
std::string_view check_tail(const std::string& file) {
  const std::size_t tail = std::min(file.size(), kZipEndWindow);
  return std::string_view(file).substr(file.size() - tail);
}

ZipEnd check(const std::string& file) {
  return check_zip_end(check_tail(file), file.size());
}

// Overwrites `width` bytes at `at` (negative: from the end) with `value`.
std::string patched(std::string file, std::ptrdiff_t at, std::uint64_t value, int width) {
  const std::size_t pos = at < 0 ? file.size() + at : static_cast<std::size_t>(at);
  file.replace(pos, width, le(value, width));
  return file;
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

// A kept package file: against the server's digest when it publishes one, else by its ZIP end.
TEST(CachedFileDamage, Table) {
  namespace fs = std::filesystem;
  const fs::path file =
      fs::temp_directory_path() / ("velmora-cached-file-" + std::to_string(::getpid()) + ".apk");
  const std::string sound = zip({{"classes.dex", std::string(70'000, 'd')}}, "v121");
  auto hash = platform::Sha256::start();
  ASSERT_TRUE(hash);
  hash->update(sound);
  const platform::Sha256Digest digest = *hash->finish();
  std::string altered = sound;
  altered[100] = 'X';  // inside the entry: the structure stays sound
  struct Case {
    const char* name;
    std::string content;
    bool published;
    std::optional<std::string> damage;
  };
  const Case cases[] = {
      {"sound, digest published", sound, true, std::nullopt},
      {"sound, no digest", sound, false, std::nullopt},
      {"altered, digest published", altered, true, "does not match the server's checksum"},
      {"altered, no digest: the structure cannot tell", altered, false, std::nullopt},
      {"truncated, digest published", sound.substr(0, 5000), true,
       "does not match the server's checksum"},
      {"truncated, no digest", sound.substr(0, 5000), false, "is incomplete"},
      {"empty, no digest", "", false, "is incomplete"},
      {"directory size changed, no digest", patched(sound, -14, 1, 4), false, "is damaged"},
  };
  for (const Case& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    const auto damage =
        cached_file_damage(file, c.published ? std::optional(digest) : std::nullopt);
    ASSERT_TRUE(damage) << c.name;
    EXPECT_EQ(*damage, c.damage) << c.name;
  }
  fs::remove(file);
  const auto missing = cached_file_damage(file, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::IOError);
}

}  // namespace
}  // namespace velmora::packages

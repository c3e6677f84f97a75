/*
 * Drives cached_file_damage() through one temporary file, rewritten for each case and checked with
 * or without the digest of the sound archive. Once the table is done the file is removed, and the
 * same path must then give an IOError.
 */
#include "packages/cached_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fixtures/zip_archive.h"

namespace velmora::packages {
namespace {

using ziptest::patched;
using ziptest::zip;

// A kept package file: against the server's digest when it publishes one, else by its ZIP end.
TEST(CachedFileDamage, Table) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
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
  // The last case counts its offset from the end: the 22-byte end record plus the 4-byte comment
  // "v121" is 26 bytes, and the directory size sits 12 bytes into the record, at -14.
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
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the check opens the file.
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

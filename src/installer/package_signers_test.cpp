// The run's package sources judge each file's signers once, after it is fetched or copied and
// before any display is given it; a refused file stays refused for every display of the run.
#include "installer/judged_package.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "apk_signer.h"
#include "installer/folder_packages.h"
#include "installer/server_packages.h"
#include "packages/package_folder.h"
#include "packages/webrequest.h"
#include "platform/sha256.h"
#include "test_zip.h"

namespace velmora::installer {
namespace {

namespace fs = std::filesystem;

const std::string kUrl = "https://packages.example/android/webview/v121/webview.apk";

class PackageSigners : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("velmora-package-signers-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // An archive signed with a v2 and a v3 block by `key`.
  static std::string signed_by(const apksign::TestKey& key) {
    return apksign::sign_apk(apksign::make_zip(apksign::sample_entries()),
                             {{apksign::Scheme::V2, {{&key}}}, {apksign::Scheme::V3, {{&key}}}})
        .bytes;
  }

  fs::path folder_;
};

const apksign::TestKey& pinned_key() {
  static const auto key = apksign::TestKey::generate(apksign::KeyKind::EcP256, "pinned");
  return key;
}

const apksign::TestKey& other_key() {
  static const auto key = apksign::TestKey::generate(apksign::KeyKind::EcP256, "other");
  return key;
}

TEST_F(PackageSigners, TheServerSourceJudgesEachFetchOnceAndRefusesForEveryDisplay) {
  const packages::SignerPins pins = {pinned_key().certificate_sha256()};
  struct Case {
    const char* name;
    std::string apk;
    packages::SignerPins pins;
    bool refused;
    std::vector<std::string> digests;
  };
  const Case cases[] = {
      {"pinned", signed_by(pinned_key()), pins, false, {pinned_key().certificate_sha256()}},
      {"another key", signed_by(other_key()), pins, true, {other_key().certificate_sha256()}},
      {"unsigned", apksign::make_zip(apksign::sample_entries()), pins, true, {}},
      // Without pins nothing is refused, not even an unsigned file; the digests are still read.
      {"no pins", signed_by(other_key()), {}, false, {other_key().certificate_sha256()}},
      {"no pins, unsigned", apksign::make_zip(apksign::sample_entries()), {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerPackages source(packages::SignerPinning::of(c.pins));
    const fs::path host = folder_ / (std::string(c.name) + ".apk");
    int fetches = 0;
    const auto fetch = [&]() -> Result<void> {
      ++fetches;
      apksign::write_file(host, c.apk);
      return {};
    };
    for (int display = 0; display < 3; ++display) {
      const auto provided = source.provide_file(kUrl, host, fetch);
      ASSERT_EQ(!provided, c.refused);
      if (provided) {
        EXPECT_EQ(provided->signers().digests, c.digests);
        EXPECT_EQ(provided->signers().trusted, !c.pins.empty());
        continue;
      }
      EXPECT_EQ(provided.error().kind(), ErrorKind::SignerRefused);
      const std::string message = provided.error().message();
      EXPECT_TRUE(message.starts_with(kUrl + " ")) << message;
      for (const std::string& digest : c.digests) {
        EXPECT_NE(message.find(digest), std::string::npos) << message;
      }
      EXPECT_TRUE(message.ends_with("; trusted signers are set by VELMORA_TRUSTED_SIGNERS"))
          << message;
    }
    EXPECT_EQ(fetches, 1);
  }
}

TEST_F(PackageSigners, AFailedFetchIsTriedAgainAndAFileThatCannotBeReadFails) {
  ServerPackages source(packages::SignerPinning::of({pinned_key().certificate_sha256()}));
  const fs::path host = folder_ / "webview-121.apk";
  int fetches = 0;
  const auto failing = [&]() -> Result<void> {
    ++fetches;
    return fail(platform::IoError{5, "Input/output error"});
  };
  EXPECT_EQ(source.provide_file(kUrl, host, failing).error().kind(), ErrorKind::IOError);
  EXPECT_EQ(source.provide_file(kUrl, host, failing).error().kind(), ErrorKind::IOError);
  EXPECT_EQ(fetches, 2);
  // A fetch that leaves no file: the judgement fails naming it, nothing is given on.
  const auto provided = source.provide_file(kUrl, host, [] { return Result<void>(); });
  ASSERT_FALSE(provided);
  EXPECT_EQ(provided.error().kind(), ErrorKind::IOError);
  EXPECT_NE(provided.error().message().find("webview-121.apk"), std::string::npos)
      << provided.error().message();
}

// A package folder's file is judged on the copy that will be pushed, and refused by the folder's
// own path.
TEST_F(PackageSigners, TheFolderSourceJudgesItsCopyAndNamesTheFoldersFile) {
  const fs::path saved = folder_ / "saved";
  const std::string path = "android/webview/v121/webview.apk";
  const std::string apk = signed_by(other_key());
  fs::create_directories(saved / "android/webview/v121");
  apksign::write_file(saved / path, apk);
  auto hash = platform::Sha256::start();
  ASSERT_TRUE(hash);
  hash->update(apk);
  const auto digest = hash->finish();
  ASSERT_TRUE(digest);
  ASSERT_TRUE(packages::write_folder_index(
      saved,
      {"2026-12-16T19:30:00Z", "https://packages.example", false, {{path, apk.size(), *digest}}}));

  for (const bool pinned : {false, true}) {
    SCOPED_TRACE(pinned);
    packages::SignerPins pins;
    if (pinned) pins.insert(pinned_key().certificate_sha256());
    auto source = FolderPackages::open(saved.string(), packages::SignerPinning::of(pins));
    ASSERT_TRUE(source) << source.error().message();
    const fs::path host = folder_ / (pinned ? "pinned-webview-121.apk" : "webview-121.apk");
    const auto provided = (*source)->provide_file(packages::package_server_base() + "/" + path,
                                                  host, [] { return Result<void>(); });
    if (!pinned) {
      ASSERT_TRUE(provided) << provided.error().message();
      EXPECT_EQ(provided->signers().digests, std::vector{other_key().certificate_sha256()});
      continue;
    }
    ASSERT_FALSE(provided);
    EXPECT_EQ(provided.error().message(),
              (saved / path).string() + " is signed by " + other_key().certificate_sha256() +
                  " (v2, v3), which is not pinned; trusted signers are set by "
                  "VELMORA_TRUSTED_SIGNERS");
  }
}

// At the push layer: a judged file yields exactly the judged bytes, and any change to it since
// its judgement fails before the piece that would complete it.
TEST_F(PackageSigners, AJudgedFileIsSentOnlyAsTheBytesJudged) {
  const std::string judged(200000, 'j');  // several pieces of a transfer
  enum class Change { None, SameSizeInPlace, Longer, CutWhileSent };
  struct Case {
    const char* name;
    Change change;
    bool opens;
  };
  const Case cases[] = {
      {"unchanged", Change::None, true},
      {"rewritten in place, same size", Change::SameSizeInPlace, true},
      {"replaced by a longer file", Change::Longer, false},
      {"cut while it is sent", Change::CutWhileSent, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path host = folder_ / "velmora-epaper-2.2.0.apk";
    apksign::write_file(host, judged);
    ServerPackages source(packages::SignerPinning::none());
    const auto package = source.provide_file(kUrl + c.name, host, [] { return Result<void>(); });
    ASSERT_TRUE(package) << package.error().message();
    EXPECT_EQ(package->size(), judged.size());
    if (c.change == Change::SameSizeInPlace) {
      apksign::write_file(host, std::string(judged.size() - 1, 'j') + "x");
    }
    if (c.change == Change::Longer) apksign::write_file(host, judged + "j");
    auto sent = package->open();
    ASSERT_EQ(static_cast<bool>(sent), c.opens);
    if (!sent) {
      EXPECT_NE(sent.error().message().find("nothing of it was sent"), std::string::npos)
          << sent.error().message();
      continue;
    }
    std::string handed;
    std::optional<platform::IoError> error;
    char piece[65536];
    for (;;) {
      auto count = (*sent)->read(piece, sizeof piece);
      if (!count) {
        error = count.error();
        break;
      }
      if (*count == 0) break;
      handed.append(piece, *count);
      if (c.change == Change::CutWhileSent) fs::resize_file(host, judged.size() / 2);
    }
    if (c.change == Change::None) {
      EXPECT_FALSE(error) << error->message();
      EXPECT_EQ(handed, judged);
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_NE(error->message().find("changed after its signers were judged"), std::string::npos)
        << error->message();
    EXPECT_LT(handed.size(), judged.size());
  }
}

}  // namespace
}  // namespace velmora::installer

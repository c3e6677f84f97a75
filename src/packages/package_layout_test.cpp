// The package folder's layout paths, and what may be a path inside a folder.
#include "packages/package_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace velmora::packages {
namespace {

TEST(PackageLayout, PathsAndWhatMayBeAPathInsideAFolder) {
  EXPECT_EQ(app_folder_path(false), "epaper/android");
  EXPECT_EQ(app_folder_path(true), "epaper/android/beta");
  EXPECT_EQ(manifest_path(kWebviewFolderPath), "android/webview/version.json");
  EXPECT_EQ(webview_file_path(121, true), "android/webview/v121/trichrome.apk");
  EXPECT_EQ(webview_file_path(121, false), "android/webview/v121/webview.apk");
  EXPECT_EQ(app_file_path("epaper/android", "2.2.0"), "epaper/android/v2.2.0/velmora-epaper.apk");

  // The blank inside a part and the two-byte UTF-8 letter are allowed: a blank is refused just at
  // the end of a part, and bytes above 0x7f pass.
  for (const char* fine :
       {"a", "android/webview/v121/trichrome.apk", "v2.3.0-beta.1/x y.apk", "caf\xC3\xA9/f.apk"}) {
    EXPECT_TRUE(is_portable_path(fine)) << fine;
  }
  // "a/b." and "a /b" put the forbidden ending in the last and in the first part, so the check has
  // to cover more than the end of the whole path.
  for (const char* bad : {"", "/a", "a/", "a//b", "./a", "a/../b", "..", "a\\b", "C:/a", "a:b",
                          "a/b.", "a /b", "a\tb", "a?b", "a*b", "a|b", "a\"b", "a<b"}) {
    EXPECT_FALSE(is_portable_path(bad)) << bad;
  }
  const std::string base = "https://127.0.0.1:8443";
  EXPECT_EQ(layout_path_of(base + "/epaper/android/beta", base), "epaper/android/beta");
  // The base alone and the base with a bare '/' leave no path to return. Adding "0" makes another
  // port that still shares the base as a prefix.
  for (const std::string& elsewhere :
       {base, base + "/", base + "0/epaper/android", std::string("https://other/epaper")}) {
    EXPECT_EQ(layout_path_of(elsewhere, base), std::nullopt) << elsewhere;
  }
  // The expected path is joined part by part, so the comparison holds whichever separator the host
  // uses.
  EXPECT_EQ(host_path_in("pk", "android/webview/version.json"),
            std::filesystem::path("pk") / "android" / "webview" / "version.json");
}

}  // namespace
}  // namespace velmora::packages

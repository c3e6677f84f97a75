#include "installer/package_tasks.h"

#include <gtest/gtest.h>

namespace velmora::installer {
namespace {

TEST(Names, ComponentsAndWebviewFiles) {
  EXPECT_EQ(app_component("io.velmora.epaper"), "io.velmora.epaper/io.velmora.epaper.MainActivity");
  EXPECT_EQ(app_component("io.velmora.epaper.beta"),
            "io.velmora.epaper.beta/io.velmora.epaper.MainActivity");
  EXPECT_EQ(webview_file_name(WebviewFile::Library, 121), "trichrome-121.apk");
  EXPECT_EQ(webview_file_name(WebviewFile::Webview, 121), "webview-121.apk");
}

// The app's host file carries the version the manifest names, so a newly published version is a
// new file; the manifest's text never leaves the download folder.
TEST(Names, AppHostFileCarriesItsVersion) {
  const struct {
    const char* version;
    bool beta;
    const char* name;
  } cases[] = {
      {"2.2.0", false, "velmora-epaper-2.2.0.apk"},
      {"2.3.0-beta.1", true, "velmora-epaper-beta-2.3.0-beta.1.apk"},
      {"2.2.0+build.7", false, "velmora-epaper-2.2.0+build.7.apk"},
      {"../../x", false, "velmora-epaper-.._.._x.apk"},
      {"a\\b c:d", false, "velmora-epaper-a_b_c_d.apk"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_host_file_name(c.version, c.beta), c.name) << c.version;
}

}  // namespace
}  // namespace velmora::installer

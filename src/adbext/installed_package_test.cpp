#include "adbext/installed_package.h"

#include <gtest/gtest.h>

namespace velmora::adbext {
namespace {

TEST(PackageDump, VersionLineRules) {
  struct Case {
    const char* name;
    std::string dump;
    std::string version_name;
    std::uint32_t major;
  };
  const Case cases[] = {
      {"indented",
       "Packages:\n  Package [com.google.android.webview] (3f2a):\n"
       "    versionCode=609923033 minSdk=29 targetSdk=34\n"
       "    versionName=120.0.6099.230\n",
       "120.0.6099.230", 120},
      {"updated system package: first of two",
       "    versionName=120.0.6099.230\n  Hidden system packages:\n    "
       "versionName=110.0.5481.154\n",
       "120.0.6099.230", 120},
      {"suffix", "versionName=1.4.2-rc1\n", "1.4.2-rc1", 1},
      {"no dot, no line end", "versionName=7", "7", 7},
      {"second = ends the name", "versionName=2.0=x\n", "2.0", 2},
      {"text before the key", "foo versionName=3.1\n", "3.1", 3},
      {"CRLF", "a\r\n    versionName=120.0.1\r\nb\r\n", "120.0.1", 120},
      {"lone CR stays", "versionName=5.0\rjunk\n", "5.0\rjunk", 5},
      {"plus sign", "versionName=+9.1\n", "+9.1", 9},
  };
  for (const Case& c : cases) {
    const auto package = parse_package_dump(c.dump, "p");
    ASSERT_TRUE(package) << c.name << ": " << package.error().message();
    EXPECT_EQ(package->version_name, c.version_name) << c.name;
    EXPECT_EQ(package->major_version, c.major) << c.name;
  }
}

TEST(PackageDump, NoUsableVersionIsPackageVersion) {
  for (const char* dump : {"", "Unable to find package: com.google.android.webview\n",
                           "versionCode=12\n", "versionName=null\n", "versionName=\n",
                           "versionName=.5\n", "versionName=4294967296.0\n", "versionName= 1.0\n",
                           // The line's first "=" decides, even when it is not the key's.
                           "x=1 versionName=3.1\n"}) {
    const auto package = parse_package_dump(dump, "com.google.android.webview");
    ASSERT_FALSE(package) << dump;
    EXPECT_EQ(package.error().diagnostic(), R"(PackageVersion("com.google.android.webview"))")
        << dump;
  }
}

}  // namespace
}  // namespace velmora::adbext

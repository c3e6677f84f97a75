#include "adbext/output_rules.h"

#include <gtest/gtest.h>

#include "adbext/installed_package.h"

namespace velmora::adbext {
namespace {

TEST(PackageListed, ExactNamesOnly) {
  struct Case {
    const char* name;
    std::string output;
    bool listed;
  };
  const Case cases[] = {
      {"exact", "package:com.android.webview\n", true},
      {"prefix only", "package:com.android.webview.dev\n", false},
      {"among others, CRLF", "package:com.android.webview.dev\r\npackage:com.android.webview\r\n",
       true},
      {"blanks around", "   package:com.android.webview  \n", true},
      {"empty listing", "", false},
      {"name elsewhere in a line", "error: package:com.android.webview missing\n", false},
      {"no prefix", "com.android.webview\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(package_listed(c.output, "com.android.webview"), c.listed) << c.name;
  }
}

TEST(InstallPackage, SuccessAnywhereElsePmError) {
  EXPECT_TRUE(
      judge_install_package("Performing Streamed Install\nSuccess", "/data/local/tmp/a.apk"));
  const auto failed = judge_install_package("Failure [INSTALL_FAILED_INVALID_APK: truncated]",
                                            "/data/local/tmp/trichrome-121.apk");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().diagnostic(),
            R"(PmError("install_package", "/data/local/tmp/trichrome-121.apk", )"
            R"("Failure [INSTALL_FAILED_INVALID_APK: truncated]"))");
  const auto empty = judge_install_package("", "/x.apk");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Package manager error: install_package (/x.apk)\n");
}

TEST(SetDeviceOwner, FirstMatchingRuleDecides) {
  struct Case {
    const char* name;
    std::string output;
    std::string diagnostic;  // empty: success
  };
  const Case cases[] = {
      {"android 11 success",
       "Success: Device owner set to package ComponentInfo{io.velmora.epaper/"
       "io.velmora.epaper.AdminReceiver}\nActive admin set to component "
       "{io.velmora.epaper/io.velmora.epaper.AdminReceiver}",
       ""},
      {"already set",
       "java.lang.IllegalStateException: Trying to set the device owner, but device owner is "
       "already set.",
       "DeviceOwner(AlreadyOwned)"},
      {"already set wins over Success", "Success\ndevice owner is already set",
       "DeviceOwner(AlreadyOwned)"},
      {"newer wording is not already-set",
       "Exception occurred while executing 'set-device-owner':\njava.lang.IllegalStateException: "
       "Trying to set the device owner (io.velmora.epaper/.R), but device owner (x/.Y) is "
       "already set.",
       "DeviceOwner(Unknown(\"Exception occurred while executing 'set-device-owner':\\njava.lang."
       "IllegalStateException: Trying to set the device owner (io.velmora.epaper/.R), but device "
       "owner (x/.Y) is already set.\"))"},
      {"accounts",
       "  java.lang.IllegalStateException: Not allowed to set the device owner because there are "
       "already some accounts on the device.\n",
       "DeviceOwner(Unknown(\"java.lang.IllegalStateException: Not allowed to set the device owner "
       "because there are already some accounts on the device.\"))"},
  };
  for (const Case& c : cases) {
    const auto judged = judge_set_device_owner(c.output);
    if (c.diagnostic.empty()) {
      EXPECT_TRUE(judged) << c.name;
    } else {
      ASSERT_FALSE(judged) << c.name;
      EXPECT_EQ(judged.error().diagnostic(), c.diagnostic) << c.name;
    }
  }
}

TEST(RemoveActiveAdmin, SuccessOrUnknown) {
  EXPECT_TRUE(judge_remove_active_admin("Success: Admin removed ComponentInfo{a/a.B}"));
  const auto refused = judge_remove_active_admin(
      "java.lang.SecurityException: Attempt to remove non-test admin ComponentInfo{a/a.B} 0\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Error making app device owner: java.lang.SecurityException: Attempt to remove "
            "non-test admin ComponentInfo{a/a.B} 0");
}

TEST(Grant, UnknownBeforeUnchangeable) {
  const std::string perm = "android.permission.CAMERA";
  EXPECT_TRUE(judge_grant("", perm));
  const auto unknown = judge_grant(
      "Exception occurred while executing 'grant':\njava.lang.IllegalArgumentException: Unknown "
      "permission: android.permission.CAMERA\n",
      perm);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Unknown permission: android.permission.CAMERA");
  const auto fixed = judge_grant(
      "java.lang.SecurityException: Permission android.permission.CAMERA requested by x is not a "
      "changeable permission type",
      perm);
  ASSERT_FALSE(fixed);
  EXPECT_EQ(fixed.error().message(),
            "Permission android.permission.CAMERA is not a changeable permission type");
  EXPECT_EQ(judge_grant("Unknown permission; not a changeable permission", perm).error().message(),
            "Unknown permission: android.permission.CAMERA");
}

TEST(DeviceOwner, ParsedFromDumpsys) {
  struct Case {
    const char* name;
    std::string dump;
    std::optional<DeviceOwnerComponent> owner;
  };
  const std::string block =
      "Current Device Policy Manager state:\n  Device Owner: \n    admin=ComponentInfo{"
      "io.velmora.epaper/io.velmora.epaper.AdminReceiver}\n    name=Velmora\n    "
      "package=io.velmora.epaper\n    User ID: 0\n";
  const Case cases[] = {
      {"indented block", block,
       DeviceOwnerComponent{"io.velmora.epaper", "io.velmora.epaper.AdminReceiver"}},
      {"CRLF", "Device Owner:\r\n admin=ComponentInfo{a/.R}\r\n", DeviceOwnerComponent{"a", ".R"}},
      {"no owner", "Current Device Policy Manager state:\n  Enabled Device Admins (User 0):\n",
       std::nullopt},
      {"empty", "", std::nullopt},
      {"three pieces, later line ignored", "admin=ComponentInfo{a/b/c}\nadmin=ComponentInfo{d/e}\n",
       std::nullopt},
      {"text before the key does not count", "x admin=ComponentInfo{a/b}\n", std::nullopt},
      {"one piece", "admin=ComponentInfo{a}\n", std::nullopt},
      // A brace inside a second marker must not leave a marker in the parts: the owner is
      // named back to the device and has to read back the same.
      {"brace splitting a second marker", "admin=ComponentInfo{admin=ComponentIn}fo{a/b}\n",
       DeviceOwnerComponent{"a", "b"}},
      {"marker joined by removing one",
       "admin=ComponentInfo{admin=Compadmin=ComponentInfo{onentInfo{p/r}",
       DeviceOwnerComponent{"p", "r"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_device_owner(c.dump), c.owner) << c.name;
  }
}

// Every rule over device output must stay linear in the output's size: 8 MiB of each rule's worst
// input, where a quadratic rule would run for hours. No time is asserted; the test must finish.
TEST(DeviceOutputRules, LinearOnTheirWorstInputs) {
  constexpr std::size_t kSize = 8u << 20;
  const std::string braces = "admin=ComponentInfo{" + std::string(kSize, '}');
  EXPECT_EQ(parse_device_owner(braces), std::nullopt);
  std::string markers;
  while (markers.size() < kSize) markers += "admin=ComponentInfo{";
  EXPECT_EQ(parse_device_owner(markers + "a/b}"), (DeviceOwnerComponent{"a", "b"}));
  std::string split_markers = "admin=ComponentInfo{";
  while (split_markers.size() < kSize) split_markers += "admin=Component}Info{";
  EXPECT_EQ(parse_device_owner(split_markers), std::nullopt);

  const std::string blanks(kSize, ' ');
  const std::string short_lines(kSize, '\n');
  EXPECT_FALSE(package_listed(blanks, "com.android.webview"));
  EXPECT_FALSE(package_listed(short_lines, "com.android.webview"));
  std::string near_misses;
  while (near_misses.size() < kSize) near_misses += "Succes device owner is already se ";
  EXPECT_FALSE(judge_install_package(near_misses, "/x.apk"));
  EXPECT_FALSE(judge_set_device_owner(near_misses));
  EXPECT_FALSE(judge_remove_active_admin(near_misses));
  EXPECT_TRUE(judge_grant(near_misses, "p"));
  EXPECT_FALSE(parse_android_version(std::string(kSize, '9')));
  EXPECT_FALSE(parse_android_version(blanks + "x"));

  std::string versions;
  while (versions.size() < kSize) versions += "versionNam\n";
  EXPECT_FALSE(parse_package_dump(versions, "p"));
  EXPECT_FALSE(parse_package_dump("versionName=" + std::string(kSize, '='), "p"));
  EXPECT_FALSE(parse_package_dump("versionName=" + std::string(kSize, '1'), "p"));
}

TEST(AndroidVersion, LeadingNumberOfTheRelease) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> version;
  };
  const Case cases[] = {
      {"12", 12},          {"13", 13},           {"8.1.0", 8},
      {"+12", 12},         {"12L", 12},          {"4294967295", 4294967295u},
      {"", std::nullopt},  {"Q", std::nullopt},  {"-12", std::nullopt},
      {"+", std::nullopt}, {".1", std::nullopt}, {"4294967296", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto version = parse_android_version(c.text);
    if (c.version) {
      ASSERT_TRUE(version) << c.text;
      EXPECT_EQ(*version, *c.version) << c.text;
    } else {
      ASSERT_FALSE(version) << c.text;
      EXPECT_EQ(version.error().kind(), ErrorKind::AdbClient) << c.text;
      EXPECT_NE(version.error().message().find("not a version number"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace velmora::adbext

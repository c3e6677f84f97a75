#include "error/error.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct Rendering {
  const char* name;
  InstallerError error;
  ErrorKind kind;
  std::string message;
  std::string diagnostic;
};

TEST(InstallerError, EveryKindRendersMessageAndDiagnostic) {
  const Rendering cases[] = {
      {"adb no device", adb::AdbError::device_not_found("no device connected"),
       ErrorKind::AdbClient, "Device not found: no device connected",
       R"(AdbClient(DeviceNotFound("no device connected")))"},
      {"adb several", adb::AdbError::device_not_found("too many devices connected"),
       ErrorKind::AdbClient, "Device not found: too many devices connected",
       R"(AdbClient(DeviceNotFound("too many devices connected")))"},
      {"adb fail", adb::AdbError::request_failed("device unauthorized.\nhint"),
       ErrorKind::AdbClient, "ADB request failed - device unauthorized.\nhint",
       R"(AdbClient(AdbRequestFailed("device unauthorized.\nhint")))"},
      {"adb refused", adb::AdbError::from_io(platform::IoError{111, "Connection refused"}),
       ErrorKind::AdbClient, "Connection refused (os error 111)",
       R"(AdbClient(Io(IoError(111, "Connection refused"))))"},
      {"io", platform::IoError{2, "No such file or directory"}, ErrorKind::IOError,
       "No such file or directory (os error 2)",
       R"(IOError(IoError(2, "No such file or directory")))"},
      {"http", platform::HttpsError{"HTTP status 404 for https://x/version.json"},
       ErrorKind::HttpError, "HTTP status 404 for https://x/version.json",
       R"(HttpError(HttpsError("HTTP status 404 for https://x/version.json")))"},
      {"json", JsonError{"missing key"}, ErrorKind::SerializeError, "missing key",
       R"(SerializeError(JsonError("missing key")))"},
      {"iana", platform::TimeZoneError{"no zone"}, ErrorKind::IanaError, "no zone",
       R"(IanaError(TimeZoneError("no zone")))"},
      {"clock", platform::ClockError{}, ErrorKind::SystemTimeError,
       platform::ClockError{}.message(),
       "SystemTimeError(ClockError(\"" + platform::ClockError{}.message() + "\"))"},
      {"perm unchangeable", InstallerError::permission_unchangeable("android.permission.X"),
       ErrorKind::PermissionError,
       "Permission android.permission.X is not a changeable permission type",
       R"(PermissionError(Unchangeable("android.permission.X")))"},
      {"perm unknown", InstallerError::permission_unknown("android.permission.Y"),
       ErrorKind::PermissionError, "Unknown permission: android.permission.Y",
       R"(PermissionError(Unknown("android.permission.Y")))"},
      {"owner already", InstallerError::device_owner_already_owned(), ErrorKind::DeviceOwner,
       "Trying to set the device owner, but device owner is already set.",
       "DeviceOwner(AlreadyOwned)"},
      {"owner unknown empty", InstallerError::device_owner_unknown(""), ErrorKind::DeviceOwner,
       "Error making app device owner: ", R"(DeviceOwner(Unknown("")))"},
      {"owner another app", InstallerError::device_owner_not_the_app("com.other.kiosk/.Admin"),
       ErrorKind::DeviceOwner,
       "The device owner is com.other.kiosk/.Admin, not the app; a maintenance run never "
       "replaces it",
       R"(DeviceOwner(NotTheApp("com.other.kiosk/.Admin")))"},
      {"owner none", InstallerError::device_owner_not_the_app(""), ErrorKind::DeviceOwner,
       "No device owner is set; a maintenance run never sets one (run without --update)",
       R"(DeviceOwner(NotTheApp("")))"},
      {"package version", InstallerError::package_version("com.google.android.webview"),
       ErrorKind::PackageVersion, "Can't find package version: com.google.android.webview",
       R"(PackageVersion("com.google.android.webview"))"},
      {"pm two lines",
       InstallerError::pm_error("install_package", "/data/local/tmp/a.apk", "Failure [X]\nmore"),
       ErrorKind::PmError,
       "Package manager error: install_package (/data/local/tmp/a.apk)\nFailure [X]\nmore",
       R"(PmError("install_package", "/data/local/tmp/a.apk", "Failure [X]\nmore"))"},
      {"pm empty output", InstallerError::pm_error("install_package", "p", ""), ErrorKind::PmError,
       "Package manager error: install_package (p)\n", R"(PmError("install_package", "p", ""))"},
      {"logo", InstallerError::logo_not_found("C:\\logo.jpg"), ErrorKind::LogoNotFound,
       "Can't find logo: C:\\logo.jpg", R"(LogoNotFound("C:\\logo.jpg"))"},
      {"unsupported", InstallerError::installer_not_found("rockchip", "rk3566", "11"),
       ErrorKind::InstallerNotFound,
       "This device isn't supported for installation: rockchip rk3566 (v11)",
       R"(InstallerNotFound("rockchip", "rk3566", "11"))"},
      {"app start", InstallerError::app_start("p/io.velmora.epaper.MainActivity", "Error: x"),
       ErrorKind::AppStart, "Can't start p/io.velmora.epaper.MainActivity:\nError: x",
       R"(AppStart("p/io.velmora.epaper.MainActivity", "Error: x"))"},
      {"not provisioned",
       InstallerError::not_provisioned(
           "not provisioned yet (the app is not installed), run without --update"),
       ErrorKind::NotProvisioned,
       "not provisioned yet (the app is not installed), run without --update",
       R"(NotProvisioned("not provisioned yet (the app is not installed), run without --update"))"},
      {"signer refused",
       InstallerError::signer_refused("webview-121.apk is not signed; trusted signers are set by "
                                      "VELMORA_TRUSTED_SIGNERS"),
       ErrorKind::SignerRefused,
       "webview-121.apk is not signed; trusted signers are set by VELMORA_TRUSTED_SIGNERS",
       R"(SignerRefused("webview-121.apk is not signed; trusted signers are set by VELMORA_TRUSTED_SIGNERS"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.name;
    EXPECT_EQ(c.error.message(), c.message) << c.name;
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic) << c.name;
    EXPECT_EQ(c.error.diagnostic().find('\n'), std::string::npos) << c.name;
  }
}

TEST(InstallerError, TagsFollowTheKindOrder) {
  EXPECT_EQ(static_cast<int>(InstallerError(platform::ClockError{}).kind()), 5);
  EXPECT_EQ(static_cast<int>(InstallerError::installer_not_found("", "", "").kind()), 11);
}

TEST(InstallerError, DiagnosticEscapesControlCharactersInPayloads) {
  const auto error = InstallerError::device_owner_unknown("a\"b\\c\td\re\nf\x1b");
  EXPECT_EQ(error.diagnostic(), R"(DeviceOwner(Unknown("a\"b\\c\td\re\nf\u{1b}")))");
}

}  // namespace
}  // namespace velmora

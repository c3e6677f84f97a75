// The package tasks of the sequence: legacy app, WebView and app updates, app start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "adb/device_handle.h"
#include "error/error.h"
#include "installer/package_source.h"
#include "packages/package_layout.h"
#include "packages/signer_check.h"
#include "term/progress.h"

namespace velmora::installer {

inline constexpr std::string_view kLegacyAppPackage = "com.example.papyrix";
inline constexpr std::string_view kWebviewPackage = "com.google.android.webview";
inline constexpr std::string_view kStockWebviewPackage = "com.android.webview";
inline constexpr std::string_view kDevicePackageFolder = "/data/local/tmp";
// The app's file name on the package server.
inline constexpr std::string_view kAppFileName = packages::kAppPackageFileName;

enum class WebviewFile { Library, Webview };

// Stops the legacy app; only a transport failure fails.
Result<void> stop_legacy_app(const adb::DeviceHandle& device);

// Returns the WebView major version `packages` offers when the installed one is older or
// missing (finishing the line with a message naming the versions), nothing when up to date.
Result<std::optional<std::uint32_t>> check_webview_version(const adb::DeviceHandle& device,
                                                           PackageSource& packages,
                                                           term::SpinnerLine& line);

// The host and device file name of a WebView file for `version`.
std::string webview_file_name(WebviewFile file, std::uint32_t version);

// True for a name webview_file_name gives for some version.
bool is_webview_file_name(std::string_view name);

// Downloads the file into the host cache under a byte bar unless a sound copy is there (one that
// fails its check is replaced, and a line says so) and returns the host file, marked used now
// so that no run tidies it away before it is pushed, with its signers. Fails with the download's
// error, or SignerRefused when the run's pins do not cover its signers.
Result<JudgedPackage> download_webview_file(PackageSource& packages, std::uint32_t version,
                                            WebviewFile file);

// Transfers a judged package file to the device's package folder under a byte bar, as the bytes
// that were judged, and returns its device path. Fails with the transfer's error, or IOError
// when the file changed since it was judged (the display is left without it).
Result<std::string> push_package_file(const adb::DeviceHandle& device,
                                      const JudgedPackage& package);

// Installs the library, then the WebView, from their device paths.
Result<void> update_webview(const adb::DeviceHandle& device, const std::string& library_path,
                            const std::string& webview_path, term::SpinnerLine& line);

// Removes the stock WebView for the main user when it is installed.
Result<void> set_default_webview(const adb::DeviceHandle& device);

// Returns the app version `packages` offers when the installed one differs or is missing.
Result<std::optional<std::string>> check_app_version(const adb::DeviceHandle& device,
                                                     PackageSource& packages,
                                                     const std::string& app_folder,
                                                     const std::string& app_package,
                                                     term::SpinnerLine& line);

// The host file name of the app `version` (regular or beta): the version is part of it, so a
// newly published version never overwrites a file another display may still be pushing.
// Characters other than letters, digits, ".", "+" and "-" become "_", so a manifest's text
// cannot name another folder.
std::string app_host_file_name(std::string_view version, bool beta);

// Downloads the offered app under a byte bar, unless `packages` already provided it, and
// returns the host file, marked used now as download_webview_file's, with its signers; fails as
// download_webview_file.
Result<JudgedPackage> download_app(PackageSource& packages, const std::string& app_folder,
                                   const std::string& version, bool beta);

// Streams a judged package file to the device's package manager, as the bytes that were judged.
// Fails with the install's error, or IOError when the file changed since it was judged (nothing
// is installed).
Result<void> update_app(const adb::DeviceHandle& device, const JudgedPackage& package);

// The app's main activity component; the class stays in the base namespace for the beta app.
std::string app_component(std::string_view app_package);

// Starts the app's main activity; fails when the activity manager reports an error.
Result<void> start_app(const adb::DeviceHandle& device, const std::string& app_package);

}  // namespace velmora::installer

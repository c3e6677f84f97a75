// The package server's layout, which a package folder saved from it keeps: paths relative to the
// server's base address or to the folder, with '/' between their parts on every host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::packages {

// The WebView's folder in the layout.
inline constexpr std::string_view kWebviewFolderPath = "android/webview";
// The app's package file name, in every version folder of an app folder.
inline constexpr std::string_view kAppPackageFileName = "velmora-epaper.apk";

// The app's folder in the layout: "epaper/android", with "/beta" for the beta app.
std::string app_folder_path(bool beta);

// The manifest of a folder in the layout: folder + "/version.json".
std::string manifest_path(std::string_view folder);

// A WebView file for `version`: "android/webview/v<version>/trichrome.apk" for the library,
// ".../webview.apk" for the WebView.
std::string webview_file_path(std::uint32_t version, bool library);

// The app's package file: app_folder + "/v" + version + "/velmora-epaper.apk".
std::string app_file_path(std::string_view app_folder, std::string_view version);

// The layout path of the address `url` on the server whose base address is `server_base`: what
// follows server_base + "/"; nullopt for an address elsewhere.
std::optional<std::string> layout_path_of(std::string_view url, std::string_view server_base);

// True when `path` names the same place inside a folder on every host: parts separated by '/',
// none empty, "." or "..", and no part holding a backslash, a colon, a control character or
// anything Windows refuses in a file name (<>"|?*), or ending in a dot or blank.
bool is_portable_path(std::string_view path);

// The host path of the layout path `path` (portable) inside `folder`, with the host's separators;
// each part is read as UTF-8.
std::filesystem::path host_path_in(const std::filesystem::path& folder, std::string_view path);

}  // namespace velmora::packages

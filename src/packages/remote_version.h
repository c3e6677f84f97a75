// The version manifests ("version.json") that the package server publishes in each folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.h"

namespace velmora::packages {

// The most of a manifest body that is read; a longer body is an error.
inline constexpr std::size_t kManifestLimit = 10 * 1024 * 1024;

// The WebView folder on the package server: package_server_base() + "/android/webview".
std::string webview_folder();

// Decodes an app manifest: one JSON object whose member "Version", a string, occurs exactly
// once (other members are skipped whatever their value), followed by whitespace only. Returns
// the string unchanged; fails with HttpError carrying the reason.
Result<std::string> parse_app_manifest(std::string_view document);

// Decodes a WebView manifest: as parse_app_manifest, with the member "version" holding an
// integer in the unsigned 32-bit range.
Result<std::uint32_t> parse_webview_manifest(std::string_view document);

// Fetches app_folder + "/version.json" and decodes it. Fails with HttpError for a transport or
// TLS failure, an error status, a body over kManifestLimit bytes or a malformed document.
Result<std::string> fetch_remote_app_version(std::string_view app_folder);

// Fetches webview_folder() + "/version.json" and decodes it; fails as fetch_remote_app_version.
Result<std::uint32_t> fetch_remote_webview_version();

// The body of the manifest at `url` as it is served, for keeping it as it is. Fails with
// HttpError for a transport or TLS failure, an error status or a body over kManifestLimit bytes.
Result<std::string> fetch_manifest_text(const std::string& url);

}  // namespace velmora::packages

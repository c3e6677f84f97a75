// Package server requests shared by every device of a run: a package is fetched once, and a
// device that needs a package or a manifest being fetched waits for that fetch instead of
// starting another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace velmora::installer {

// Runs `fetch`, which brings the package at `url` into the host file `host_path`, unless this
// run has already done so successfully (then returns at once) or is doing so on another thread
// (then waits and returns that fetch's outcome). A failed fetch is tried again by the next call.
Result<void> fetch_once(const std::string& url, const std::filesystem::path& host_path,
                        const std::function<Result<void>()>& fetch);

// packages::fetch_remote_webview_version, or the outcome of the same fetch under way on another
// thread. Nothing is kept after the fetch, so a later call sees a newer manifest.
Result<std::uint32_t> offered_webview_version();

// packages::fetch_remote_app_version for `app_folder`, shared the same way.
Result<std::string> offered_app_version(std::string_view app_folder);

}  // namespace velmora::installer

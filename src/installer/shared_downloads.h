// Package downloads shared by every device of a run: a package is fetched once, and a device
// that needs a package being fetched waits for that fetch instead of starting another.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "error.h"

namespace velmora::installer {

// Runs `fetch`, which brings the package at `url` into the host file `host_path`, unless this
// run has already done so successfully (then returns at once) or is doing so on another thread
// (then waits and returns that fetch's outcome). A failed fetch is tried again by the next call.
Result<void> fetch_once(const std::string& url, const std::filesystem::path& host_path,
                        const std::function<Result<void>()>& fetch);

}  // namespace velmora::installer

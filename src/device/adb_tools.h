// Deployment of the carried ADB tools into the tool folder.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "embedded_file.h"
#include "platform/errors.h"

namespace velmora::device {

// Name of the tool folder inside the installer's temporary folder.
inline constexpr std::string_view kToolFolderName = "velmora_epd_adb";

// The ADB tool files this build carries, the ADB program first.
std::span<const EmbeddedFile> carried_adb_tools();

// True when this build carries a test bundle instead of the real ADB tools.
bool carries_test_bundle();

// Makes `folder` (and its parents) hold exactly `files`: each file whose size or bytes differ
// from the carried ones, or that is missing, is rewritten under a temporary name and renamed
// into place; identical files are left alone. Returns the path of the first file (the tool).
platform::IoResult<std::filesystem::path> deploy_files(const std::filesystem::path& folder,
                                                       std::span<const EmbeddedFile> files);

// Deploys the carried tools into the tool folder under the installer's temporary folder and
// returns the tool path as text. Fails with the system's error.
platform::IoResult<std::string> deploy_adb_tools();

}  // namespace velmora::device

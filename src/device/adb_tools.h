// Deployment of the carried ADB tools into the tool folder.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "error/embedded_file.h"
#include "platform/errors.h"

namespace velmora::device {

// Name of the tool folder inside the installer's temporary folder.
inline constexpr std::string_view kToolFolderName = "velmora_epd_adb";

// The ADB tool files this build carries, the ADB program first.
std::span<const EmbeddedFile> carried_adb_tools();

// True when this build carries a test bundle instead of the real ADB tools.
bool carries_test_bundle();

// The folder for `files` inside `base`: the tool folder, then eight hex digits of a hash of the
// files' names and contents, so that installers carrying different tools never replace each
// other's files (or a running server's).
std::filesystem::path tool_folder(const std::filesystem::path& base,
                                  std::span<const EmbeddedFile> files);

// Makes `folder` (and its parents) hold exactly `files`: each file whose size or bytes differ
// from the carried ones, or that is missing, is rewritten under a temporary name and renamed
// into place; identical files are left alone. Returns the path of the first file (the tool).
// Fails with the system's error naming the folder or file that could not be made.
platform::IoResult<std::filesystem::path> deploy_files(const std::filesystem::path& folder,
                                                       std::span<const EmbeddedFile> files);

// Removes from `root` (the tool folder inside the installer's temporary folder) the folders of
// other installer builds: each folder named by eight lower-case hex digits other than `keep`,
// unless a program runs from it (an ADB server that build started). Anything else stays, and a
// removal that fails (Windows refuses while a file is in use) is skipped: this only tidies up.
void remove_other_tool_folders(const std::filesystem::path& root,
                               const std::filesystem::path& keep);

// Deploys the carried tools into their tool folder under the installer's temporary folder and
// returns the tool path as text, then removes other builds' tool folders (see
// remove_other_tool_folders). A file held open by a running ADB server (Windows) makes it
// ask the server on the default port to stop ("host:kill") and try once more. Fails with the
// system's error (then saying what to do when the file is still in use), or naming the host
// library and package to install when a library the tool takes from the host is missing.
platform::IoResult<std::string> deploy_adb_tools();

}  // namespace velmora::device

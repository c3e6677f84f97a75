#include "device/adb_tools.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "adb/connection.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/running_programs.h"
#include "platform/temp_dir.h"

namespace velmora::device {
namespace {

// Asks the ADB server at `address` to end and waits (up to 5 s) until it no longer answers.
void stop_adb_server(const adb::ServerAddress& address) {
  using namespace std::chrono_literals;
  auto connection = adb::Connection::open(address);
  if (!connection) return;
  (void)connection->request("host:kill");
  for (int attempt = 0; attempt < 50 && adb::Connection::open(address); ++attempt) {
    std::this_thread::sleep_for(100ms);
  }
  // The port closes as the process ends; its files are let go a moment later.
  std::this_thread::sleep_for(200ms);
}

// The name tool_folder gives: eight lower-case hex digits.
bool is_tool_folder_name(const std::filesystem::path& name) {
  const auto& text = name.native();
  return text.size() == 8 && std::all_of(text.begin(), text.end(), [](auto c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::filesystem::path tool_folder(const std::filesystem::path& base,
                                  std::span<const EmbeddedFile> files) {
  // 64-bit FNV-1a over each name, a separator, the size and the bytes.
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](unsigned char byte) { hash = (hash ^ byte) * 1099511628211ull; };
  for (const EmbeddedFile& file : files) {
    for (const char c : file.name) mix(static_cast<unsigned char>(c));
    mix(0);
    for (std::uint64_t size = file.bytes.size(), i = 0; i < 8; ++i) mix((size >> (8 * i)) & 0xFF);
    for (const unsigned char byte : file.bytes) mix(byte);
  }
  char tag[9];
  std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(hash >> 32));
  return base / kToolFolderName / tag;
}

platform::IoResult<std::filesystem::path> deploy_files(const std::filesystem::path& folder,
                                                       std::span<const EmbeddedFile> files) {
  if (auto made = platform::create_folders(folder); !made) return tl::unexpected(made.error());
  bool first = true;
  for (const EmbeddedFile& file : files) {
    const std::filesystem::path target = folder / std::filesystem::path(file.name);
    // A file left missing, truncated or altered by an earlier run is repaired here.
    if (!platform::file_has_content(target, file.bytes)) {
      if (auto written = platform::replace_file(target, file.bytes, first); !written) {
        return tl::unexpected(written.error());
      }
    }
    first = false;
  }
  if (files.empty()) return tl::unexpected(platform::io_error("no ADB tool files are carried"));
  return folder / std::filesystem::path(files.front().name);
}

void remove_other_tool_folders(const std::filesystem::path& root,
                               const std::filesystem::path& keep) {
  namespace fs = std::filesystem;
  std::vector<fs::path> others;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    const fs::path name = it->path().filename();
    if (name == keep.filename() || !is_tool_folder_name(name)) continue;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) others.push_back(it->path());
  }
  for (const fs::path& folder : others) {
    if (platform::program_running_from(folder)) continue;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

platform::IoResult<std::string> deploy_adb_tools() {
  for (const platform::HostLibrary& library : platform::host_usb_libraries()) {
    if (!platform::host_library_loadable(std::string(library.file))) {
      return tl::unexpected(platform::io_error(
          "the ADB program needs the library " + std::string(library.file) +
          ", which this system lacks: install the package " + std::string(library.packages)));
    }
  }
  auto base = platform::installer_temp_dir();
  if (!base) return tl::unexpected(base.error());
  const auto files = carried_adb_tools();
  const std::filesystem::path folder = tool_folder(*base, files);
  auto tool = deploy_files(folder, files);
  if (!tool && platform::file_in_use(tool.error())) {
    // Windows keeps a running program's files: the server an earlier run left running from
    // this folder is asked to stop, once.
    stop_adb_server(adb::default_server_address());
    tool = deploy_files(folder, files);
    if (!tool && platform::file_in_use(tool.error())) {
      return tl::unexpected(platform::io_error(
          tool.error().message() +
          "; if an ADB server from an earlier run still holds it, end every adb process (Task "
          "Manager on Windows) or restart the computer, then run the installer again"));
    }
  }
  if (!tool) return tl::unexpected(tool.error());
  // A laptop that ran many builds would keep every one's tools otherwise.
  remove_other_tool_folders(folder.parent_path(), folder);
  return platform::path_text(*tool);
}

}  // namespace velmora::device

namespace velmora::device {

bool carries_test_bundle() {
  return VELMORA_TEST_BUNDLE_CARRIED != 0;
}

}  // namespace velmora::device

// A package folder saved by --save-packages, read for an installation: manifests and package
// files are taken from the folder only after they match the folder's index, and every refusal
// names the file and how to refresh the folder. Nothing here asks the package server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.h"
#include "packages/package_index.h"
#include "term/progress.h"

namespace velmora::packages {

// Reads only; may be used from several threads at once.
class FolderReader {
 public:
  // Opens the package folder `folder` (UTF-8, as given on the command line) and reads its index.
  // Fails with IOError when it has no index ("not a package folder ...", with how to make one:
  // the caller names the folder), or naming the index when it cannot be read.
  static Result<FolderReader> open(std::string folder);

  // The app version offered in the layout folder `app_folder` ("epaper/android"), read from its
  // manifest in the folder. Fails with IOError naming the manifest and how to refresh the folder
  // when it is not listed, does not match its entry or is not a manifest.
  Result<std::string> app_version(std::string_view app_folder) const;
  // The WebView major version offered; fails as app_version.
  Result<std::uint32_t> webview_version() const;

  // Copies the folder's file at the layout path `path` to `host_path`, computing its SHA-256 from
  // the bytes written and advancing `bar` by them; `host_path` is replaced only once those bytes
  // match the file's entry in the index, so what is copied is what was checked. Fails with
  // IOError naming the folder's file and how to refresh the folder when it is not listed, missing
  // or differs from its entry, and with IOError naming the host file when it cannot be written.
  Result<void> copy_checked(std::string_view path, const std::filesystem::path& host_path,
                            term::ByteBar& bar) const;

  // The folder as it was given.
  const std::string& folder_text() const { return folder_text_; }
  const PackageIndex& index() const { return index_; }

 private:
  FolderReader(std::string folder, PackageIndex index);

  // The whole small file at the layout path `path`, checked against the index.
  Result<std::string> read_checked(std::string_view path) const;
  // The IOError for the file at `path`: its host path, `what` is wrong, and how to refresh.
  InstallerError problem(std::string_view path, const std::string& what) const;

  std::string folder_text_;
  std::filesystem::path folder_;
  PackageIndex index_;
};

}  // namespace velmora::packages

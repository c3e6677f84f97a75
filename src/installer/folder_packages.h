// A package folder saved by --save-packages as a run's package source, for sites without
// internet: the versions on offer and the package files come from the folder, each checked
// against the folder's index, and the package server is never asked.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "concurrency/single_flight.h"
#include "installer/package_source.h"
#include "installer/server_packages.h"
#include "packages/folder_reader.h"

namespace velmora::installer {

class FolderPackages final : public PackageSource {
 public:
  // Opens the package folder `folder` (UTF-8, as given on the command line), its files judged
  // against `pinning`. Fails with IOError naming the folder when it has no index, or the index
  // when it cannot be read.
  static Result<std::unique_ptr<FolderPackages>> open(std::string folder,
                                                      packages::SignerPinning pinning);

  // Read from the folder's manifests, which must match the index. Fails with IOError naming the
  // manifest and how to refresh the folder.
  Result<std::uint32_t> offered_webview_version() override;
  Result<std::string> offered_app_version(std::string_view app_folder) override;
  // Never runs `fetch`: the file at the same path in the folder is copied to `host_path` under a
  // byte bar and checked against the index as it is copied. A file is provided once per run
  // (up to kRememberedPackageFiles, as from the server); a missing, unlisted or damaged one fails
  // with IOError naming it and how to refresh the folder, and is tried again by the next call.
  // The copy is judged as it will be pushed; a refused file is remembered as the server's source
  // remembers it, and its refusal names the folder's file.
  Result<JudgedPackage> provide_file(const std::string& url, const std::filesystem::path& host_path,
                                     const std::function<Result<void>()>& fetch) override;
  // The folder as given, and when and from which server it was saved.
  record::PackageOrigin origin() const override;

 private:
  FolderPackages(packages::FolderReader folder, packages::SignerPinning pinning)
      : folder_(std::move(folder)), judge_(std::move(pinning)) {}

  // The layout path of a package server address (the address itself when it is not one, which
  // the folder then refuses).
  static std::string layout_path(std::string_view url);
  // The folder's file at the layout path `path`, as a refusal names it.
  std::string folder_file_text(std::string_view path) const;

  const packages::FolderReader folder_;
  PackageJudge judge_;
};

}  // namespace velmora::installer

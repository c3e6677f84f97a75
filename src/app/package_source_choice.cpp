#include "app/package_source_choice.h"

#include "installer/folder_packages.h"
#include "installer/server_packages.h"

namespace velmora::app {

Result<std::shared_ptr<installer::PackageSource>> open_package_source(
    const args::CommandLine& line, const packages::SignerPinning& pinning) {
  if (!line.packages_path) return std::make_shared<installer::ServerPackages>(pinning);
  auto folder = installer::FolderPackages::open(*line.packages_path, pinning);
  if (!folder) return fail(std::move(folder.error()));
  return std::shared_ptr<installer::PackageSource>(std::move(*folder));
}

std::optional<std::string> package_source_notice(const installer::PackageSource& packages) {
  const record::PackageOrigin origin = packages.origin();
  if (origin.kind != record::PackageOrigin::Kind::Folder) return std::nullopt;
  return "Packages come from the folder " + origin.location + " (saved " + origin.saved + " from " +
         origin.server + "); the package server is not asked.";
}

}  // namespace velmora::app

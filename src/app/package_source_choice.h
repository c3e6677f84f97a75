// Where a run's packages come from: the package folder of --packages, else the package server.
// One source serves every display of the run, whatever the mode.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "args/command_line.h"
#include "error/error.h"
#include "installer/package_source.h"
#include "packages/signer_pins.h"

namespace velmora::app {

// The run's package source: the folder of --packages (its index read now), else the server;
// either judges every package file it provides against `pinning`, the run's decided pins. Fails
// with IOError when the folder has no index or one that cannot be read.
Result<std::shared_ptr<installer::PackageSource>> open_package_source(
    const args::CommandLine& line, const packages::SignerPinning& pinning);

// The information line for a run whose packages come from a folder: the folder, when and from
// which server it was saved; nullopt for the server.
std::optional<std::string> package_source_notice(const installer::PackageSource& packages);

}  // namespace velmora::app

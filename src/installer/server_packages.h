// The package server as one run's package source: each package is fetched once per run, and a
// display that needs a package or a manifest already being fetched waits for that fetch instead
// of starting another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "concurrency/single_flight.h"
#include "installer/package_source.h"
#include "packages/signer_pins.h"

namespace velmora::installer {

class ServerPackages final : public PackageSource {
 public:
  // `pinning`: the signers the run trusts; none(): every file is given on.
  explicit ServerPackages(packages::SignerPinning pinning) : judge_(std::move(pinning)) {}

  // Not kept: every call after a fetch has ended asks the server again, so that a station sees
  // a newly published version.
  Result<std::uint32_t> offered_webview_version() override;
  Result<std::string> offered_app_version(std::string_view app_folder) override;
  // A successful fetch is remembered with its verdict (up to kRememberedPackageFiles), a refused
  // file too, so that each display needing it is refused without reading it again; a failed
  // fetch is tried again by the next call. A refusal names `url`.
  Result<JudgedPackage> provide_file(const std::string& url, const std::filesystem::path& host_path,
                                     const std::function<Result<void>()>& fetch) override;
  // The server's address as package_server_base() gives it.
  record::PackageOrigin origin() const override;

 private:
  PackageJudge judge_;
  concurrency::SingleFlight<int, Result<std::uint32_t>> webview_versions_{false};
  concurrency::SingleFlight<std::string, Result<std::string>> app_versions_{false};
};

}  // namespace velmora::installer

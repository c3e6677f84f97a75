// Where a run's packages and the versions on offer come from. One object belongs to one run and
// is shared by all its displays, so that what one display fetched serves the others.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "installer/judged_package.h"
#include "record/package_origin.h"

namespace velmora::installer {

// All members may be called from several threads at once.
class PackageSource {
 public:
  virtual ~PackageSource() = default;

  // The WebView major version on offer; fails with the manifest's error.
  virtual Result<std::uint32_t> offered_webview_version() = 0;
  // The app version on offer in `app_folder`; fails with the manifest's error.
  virtual Result<std::string> offered_app_version(std::string_view app_folder) = 0;
  // Makes sure the host file `host_path` holds the package published at `url`, by running
  // `fetch` (which downloads it there) unless this source has already provided it, and returns
  // it judged against the run's pins (PackageJudge::provide), once per file and run. Fails with
  // the fetch's error, or with SignerRefused when signers are pinned and the file's are not all
  // pinned: no display may be given it.
  virtual Result<JudgedPackage> provide_file(const std::string& url,
                                             const std::filesystem::path& host_path,
                                             const std::function<Result<void>()>& fetch) = 0;
  // Where this source's packages come from.
  virtual record::PackageOrigin origin() const = 0;
};

}  // namespace velmora::installer

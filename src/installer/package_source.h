// Where a run's packages and the versions on offer come from. One object belongs to one run and
// is shared by all its displays, so that what one display fetched serves the others.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace velmora::installer {

// Where a run's packages come from, as its install record says it.
struct PackageOrigin {
  enum class Kind { Server, Folder };
  Kind kind = Kind::Server;
  std::string location;  // the server's address, or the folder as it was given
  std::string saved;     // a folder's: when it was last brought up to date (ISO 8601 UTC)
  std::string server;    // a folder's: the server it was saved from

  friend bool operator==(const PackageOrigin&, const PackageOrigin&) = default;
};

// All members may be called from several threads at once.
class PackageSource {
 public:
  virtual ~PackageSource() = default;

  // The WebView major version on offer; fails with the manifest's error.
  virtual Result<std::uint32_t> offered_webview_version() = 0;
  // The app version on offer in `app_folder`; fails with the manifest's error.
  virtual Result<std::string> offered_app_version(std::string_view app_folder) = 0;
  // Makes sure the host file `host_path` holds the package published at `url`, by running
  // `fetch` (which downloads it there) unless this source has already provided it; fails with
  // the fetch's error.
  virtual Result<void> provide_file(const std::string& url, const std::filesystem::path& host_path,
                                    const std::function<Result<void>()>& fetch) = 0;
  // Where this source's packages come from.
  virtual PackageOrigin origin() const = 0;
};

}  // namespace velmora::installer

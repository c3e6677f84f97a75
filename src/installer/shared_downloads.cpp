#include "installer/shared_downloads.h"

#include <utility>

#include "concurrency/single_flight.h"
#include "packages/remote_version.h"

namespace velmora::installer {

Result<void> fetch_once(const std::string& url, const std::filesystem::path& host_path,
                        const std::function<Result<void>()>& fetch) {
  // The same host file may be the target of another address (the app's file name carries no
  // version), so both make the key.
  static concurrency::SingleFlight<std::pair<std::string, std::string>, Result<void>> flights;
  return flights.run({url, host_path.string()}, fetch);
}

Result<std::uint32_t> offered_webview_version() {
  static concurrency::SingleFlight<int, Result<std::uint32_t>> flights(false);
  return flights.run(0, [] { return packages::fetch_remote_webview_version(); });
}

Result<std::string> offered_app_version(std::string_view app_folder) {
  static concurrency::SingleFlight<std::string, Result<std::string>> flights(false);
  return flights.run(std::string(app_folder),
                     [app_folder] { return packages::fetch_remote_app_version(app_folder); });
}

}  // namespace velmora::installer

#include "installer/shared_downloads.h"

#include <utility>

#include "util/single_flight.h"

namespace velmora::installer {

Result<void> fetch_once(const std::string& url, const std::filesystem::path& host_path,
                        const std::function<Result<void>()>& fetch) {
  // The same host file may be the target of another address (the app's file name carries no
  // version), so both make the key.
  static util::SingleFlight<std::pair<std::string, std::string>, Result<void>> flights;
  return flights.run({url, host_path.string()}, fetch);
}

}  // namespace velmora::installer

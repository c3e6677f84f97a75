// "pm dump <package>" output: the installed version name and its major number.
#include <cstdint>
#include <string>

#include "adbext/installed_package.h"
#include "fuzz_check.h"
#include "platform/text.h"

using namespace velmora;

namespace {

void check_dump(std::string_view dump) {
  const auto package = adbext::parse_package_dump(dump, "com.google.android.webview");
  if (!package) {
    VELMORA_FUZZ_CHECK(package.error().kind() == ErrorKind::PackageVersion);
    return;
  }
  // The name is a piece of one line that held the key, and its major part is what was read.
  VELMORA_FUZZ_CHECK(dump.find("versionName=") != std::string_view::npos);
  // It starts after the line's first "=", which need not be the key's.
  VELMORA_FUZZ_CHECK(package->version_name.size() < dump.size());
  VELMORA_FUZZ_CHECK(dump.find(package->version_name) != std::string_view::npos);
  VELMORA_FUZZ_CHECK(package->version_name.find_first_of("\n=") == std::string::npos);
  const std::string_view name = package->version_name;
  const auto major = platform::parse_unsigned(name.substr(0, name.find('.')), 0xFFFFFFFFu);
  VELMORA_FUZZ_CHECK(major && *major == package->major_version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view dump = fuzz::as_text(data, size);
  check_dump(dump);
  // The installer reads the dump after replacing ill-formed UTF-8.
  check_dump(platform::utf8_lossy(dump));
  return 0;
}

// "dumpsys device_policy" output: the device owner's package and receiver.
#include <cstdint>
#include <string>

#include "adbext/output_rules.h"
#include "fuzz_check.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view dump = fuzz::as_text(data, size);
  const auto owner = adbext::parse_device_owner(dump);
  if (!owner) return 0;
  constexpr std::string_view kPrefix = "admin=ComponentInfo{";
  VELMORA_FUZZ_CHECK(dump.find(kPrefix) != std::string_view::npos);
  VELMORA_FUZZ_CHECK(owner->package.size() + owner->receiver.size() + kPrefix.size() + 1 <= size);
  for (const std::string* part : {&owner->package, &owner->receiver}) {
    VELMORA_FUZZ_CHECK(part->find_first_of("/}\n") == std::string::npos);
  }
  for (const std::string* part : {&owner->package, &owner->receiver}) {
    VELMORA_FUZZ_CHECK(!fuzz::occurs(*part, kPrefix));
  }
  // The owner is later named back to the device as "<package>/<receiver>"; that must read back.
  const std::string line = std::string(kPrefix) + owner->package + '/' + owner->receiver + '}';
  const auto reread = adbext::parse_device_owner(line);
  VELMORA_FUZZ_CHECK(reread && *reread == *owner);
  return 0;
}

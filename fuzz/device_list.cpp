// The ADB server's device list ("host:devices" and "host:devices-l" payloads).
#include <algorithm>
#include <cstdint>
#include <string>

#include "adb/device_list.h"
#include "fuzz_check.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view list = fuzz::as_text(data, size);
  // The long form: whatever it keeps is bounded and shows cleanly.
  if (const auto long_entries = adb::parse_long_device_list(list)) {
    for (const adb::DeviceEntry& entry : *long_entries) {
      VELMORA_FUZZ_CHECK(!entry.serial.empty() && !entry.state.empty());
      VELMORA_FUZZ_CHECK(entry.serial.find_first_of(" \t\n\r\f\v") == std::string::npos);
      if (entry.port) {
        VELMORA_FUZZ_CHECK(!entry.port->empty() && entry.port->size() <= adb::kMaxPortBytes);
        VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(*entry.port));
      }
      if (entry.transport_id) VELMORA_FUZZ_CHECK(*entry.transport_id > 0);
    }
  } else {
    VELMORA_FUZZ_CHECK(long_entries.error().kind == adb::AdbError::Kind::Protocol);
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(long_entries.error().message()));
  }
  const auto entries = adb::parse_device_list(list);
  if (!entries) {
    VELMORA_FUZZ_CHECK(entries.error().kind == adb::AdbError::Kind::Protocol);
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(entries.error().message()));
    return 0;
  }
  // Each entry came from its own line: serial, tab, state, line feed (the last may lack it).
  std::size_t consumed = 0;
  std::string rebuilt;
  for (const adb::DeviceEntry& entry : *entries) {
    VELMORA_FUZZ_CHECK(!entry.serial.empty() && !entry.state.empty());
    VELMORA_FUZZ_CHECK(entry.serial.find_first_of(" \t\n\r\f\v") == std::string::npos);
    VELMORA_FUZZ_CHECK(entry.state.find('\n') == std::string::npos);
    consumed += entry.serial.size() + entry.state.size() + 2;
    rebuilt += entry.serial + '\t' + entry.state + '\n';
  }
  VELMORA_FUZZ_CHECK(consumed <= size + 1);
  // The list a well-behaved server would have sent for these entries reads back the same.
  const auto reread = adb::parse_device_list(rebuilt);
  VELMORA_FUZZ_CHECK(reread && *reread == *entries);

  const auto single = adb::single_serial(*entries);
  VELMORA_FUZZ_CHECK(single.has_value() == (entries->size() == 1));
  if (single) VELMORA_FUZZ_CHECK(*single == entries->front().serial);
  return 0;
}

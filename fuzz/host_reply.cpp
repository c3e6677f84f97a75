// The ADB server's replies on the host protocol, over a real socket: the status word (OKAY, or
// FAIL with a hex-length message), then the length-prefixed device list, as the device
// selection reads them.
#include <cstdint>
#include <string>

#include "adb/connection.h"
#include "adb/device_list.h"
#include "fuzz_check.h"
#include "loopback_peer.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::LoopbackPeer& peer = fuzz::LoopbackPeer::instance();
  peer.set_reply(fuzz::as_text(data, size));

  auto connection = adb::Connection::open({"127.0.0.1", peer.port()});
  VELMORA_FUZZ_CHECK(connection.has_value());
  const auto accepted = connection->request("host:devices");
  if (!accepted) {
    const adb::AdbError& error = accepted.error();
    VELMORA_FUZZ_CHECK(error.kind == adb::AdbError::Kind::RequestFailed ||
                       error.kind == adb::AdbError::Kind::Protocol);
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(error.message()));
    // The server's own text is never longer than what it sent (a replaced byte takes three).
    if (error.kind == adb::AdbError::Kind::RequestFailed) {
      VELMORA_FUZZ_CHECK(error.text.size() <= 3 * size);
    }
    return 0;
  }
  const auto list = connection->read_length_prefixed();
  if (!list) {
    VELMORA_FUZZ_CHECK(list.error().kind == adb::AdbError::Kind::Protocol);
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(list.error().message()));
    return 0;
  }
  // OKAY, four digits, the payload: all of it from the input.
  VELMORA_FUZZ_CHECK(list->size() + 8 <= size);
  const auto entries = adb::parse_device_list(*list);
  if (entries) {
    (void)adb::single_serial(*entries);
  } else {
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(entries.error().message()));
  }
  return 0;
}

// The replies of a file transfer over a real socket: the two request statuses (device
// selection, "sync:"), then the device's verdict on the file (OKAY, or FAIL with a 32-bit
// length and a message).
#include <cstdint>
#include <string>

#include "adb/sync.h"
#include "fuzz_check.h"
#include "loopback_peer.h"
#include "platform/byte_source.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::LoopbackPeer& peer = fuzz::LoopbackPeer::instance();
  peer.set_reply(fuzz::as_text(data, size));

  const adb::DeviceHandle device{"SER1", {"127.0.0.1", peer.port()}};
  platform::MemorySource source("0123456789");
  std::uint64_t progressed = 0;
  const auto pushed = adb::push(device, source, "/data/local/tmp/fuzz.apk",
                                [&progressed](std::uint64_t count) { progressed += count; });
  VELMORA_FUZZ_CHECK(progressed <= 10);
  if (pushed) {
    // Success needs three OKAY words and the zero length after the last.
    VELMORA_FUZZ_CHECK(size >= 16);
    VELMORA_FUZZ_CHECK(progressed == 10);
    return 0;
  }
  const adb::AdbError& error = pushed.error();
  VELMORA_FUZZ_CHECK(error.kind != adb::AdbError::Kind::DeviceNotFound);
  VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(error.message()));
  if (error.kind == adb::AdbError::Kind::RequestFailed) {
    VELMORA_FUZZ_CHECK(error.text.size() <= 3 * size);
  }
  return 0;
}

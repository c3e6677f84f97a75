// The wait for a display to be ready, through Debian's real ADB server: a display never listed
// ends the wait after its limit.
#include <gtest/gtest.h>

#include <chrono>

#include "adb/device_ready.h"
#include "devicesim/real_adb_fixture.h"

namespace adbtest {
namespace {

using namespace velmora;

using NetworkDisplay = devicesim::RealAdbServerTest;

TEST_F(NetworkDisplay, WaitForADisplayNeverListedEndsAfterItsLimit) {
  const auto ready =
      adb::wait_until_ready(address(), "127.0.0.1:9", std::chrono::milliseconds(300));
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().kind, adb::AdbError::Kind::TimedOut);
  EXPECT_EQ(ready.error().message(),
            "127.0.0.1:9 is not ready after 300 ms (last state: not listed)");
}

}  // namespace
}  // namespace adbtest

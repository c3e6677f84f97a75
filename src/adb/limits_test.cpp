#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "adb/device_handle.h"
#include "adb/limits.h"

namespace adbtest {
namespace {

using namespace velmora;

TEST(Limits, TestHooksAndWords) {
  using std::chrono::milliseconds;
  ::setenv("VELMORA_TEST_ADB_SERVER_LIMIT_MS", "250", 1);
  ::setenv("VELMORA_TEST_ADB_DEVICE_LIMIT_MS", "0", 1);  // not a limit: the default stays
  ::setenv("VELMORA_TEST_ADB_START_LIMIT_MS", "+5", 1);  // digits only
  const adb::Limits limits = adb::default_server_address().limits;
  ::unsetenv("VELMORA_TEST_ADB_SERVER_LIMIT_MS");
  ::unsetenv("VELMORA_TEST_ADB_DEVICE_LIMIT_MS");
  ::unsetenv("VELMORA_TEST_ADB_START_LIMIT_MS");
  EXPECT_EQ(limits.server, milliseconds(250));
  EXPECT_EQ(limits.device, adb::Limits{}.device);
  EXPECT_EQ(limits.start_server, adb::Limits{}.start_server);

  EXPECT_EQ(adb::describe_duration(milliseconds(600'000)), "10 minutes");
  EXPECT_EQ(adb::describe_duration(milliseconds(60'000)), "1 minute");
  EXPECT_EQ(adb::describe_duration(milliseconds(30'000)), "30 seconds");
  EXPECT_EQ(adb::describe_duration(milliseconds(1'000)), "1 second");
  EXPECT_EQ(adb::describe_duration(milliseconds(1'500)), "1500 ms");
}

}  // namespace
}  // namespace adbtest

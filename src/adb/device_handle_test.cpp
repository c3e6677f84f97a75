/*
 * Checks the port rule at its edges: 65535 passes, while 0, 65536, signs, blanks and trailing
 * letters give nullopt.
 */
#include "adb/device_handle.h"

#include <gtest/gtest.h>

namespace velmora::adb {
namespace {

TEST(ServerAddress, PortRule) {
  EXPECT_EQ(parse_port("5038"), 5038);
  EXPECT_EQ(parse_port("65535"), 65535);
  for (const char* bad : {"", "0", "65536", "+5037", "-1", "50 37", "5037x", "port"}) {
    EXPECT_FALSE(parse_port(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmora::adb

#include "adb/protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::adb {
namespace {

TEST(Framing, LengthPrefixAndLittleEndian) {
  EXPECT_EQ(protocol::encode_length(0), "0000");
  EXPECT_EQ(protocol::encode_length(12), "000c");
  EXPECT_EQ(protocol::encode_length(0xFFFF), "ffff");
  EXPECT_EQ(protocol::decode_length("00Ab"), 0xAB);
  for (const char* bad : {"00g0", "12", "12345", " 123", "-001"}) {
    EXPECT_FALSE(protocol::decode_length(bad)) << bad;
  }
  char bytes[4];
  protocol::put_u32le(bytes, 0x01020304);
  EXPECT_EQ(std::string(bytes, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(protocol::get_u32le("\xFF\xFF\x00\x80"), 0x8000FFFFu);
}

}  // namespace
}  // namespace velmora::adb

#include "adb/device_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::adb {
namespace {

TEST(DeviceList, AcceptedLists) {
  struct Case {
    const char* name;
    std::string list;
    std::vector<DeviceEntry> entries;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"one", "R58M12345\tdevice\n", {{"R58M12345", "device"}}},
      {"no final line feed", "R58M12345\tunauthorized", {{"R58M12345", "unauthorized"}}},
      {"two",
       "a\tdevice\nemulator-5554\toffline\n",
       {{"a", "device"}, {"emulator-5554", "offline"}}},
      {"ends at the first empty line",
       "a\tdevice\n\nthis is not a device line\n",
       {{"a", "device"}}},
      {"no permissions",
       "0123\tno permissions (user in plugdev group; are your udev rules wrong?); see "
       "[http://developer.android.com/tools/device.html]\n",
       {{"0123",
         "no permissions (user in plugdev group; are your udev rules wrong?); see "
         "[http://developer.android.com/tools/device.html]"}}},
      {"punctuated serial", "192.168.1.5:5555\tdevice\n", {{"192.168.1.5:5555", "device"}}},
  };
  for (const Case& c : cases) {
    const auto entries = parse_device_list(c.list);
    ASSERT_TRUE(entries) << c.name << ": " << entries.error().message();
    EXPECT_EQ(*entries, c.entries) << c.name;
  }
  for (const char* state : {"device", "offline", "unauthorized", "authorizing", "connecting",
                            "bootloader", "recovery", "rescue", "sideload", "host", "detached"}) {
    EXPECT_TRUE(parse_device_list(std::string("s\t") + state + "\n")) << state;
  }
}

TEST(DeviceList, RejectedLists) {
  struct Case {
    const char* name;
    std::string list;
    std::string message_part;
  };
  const Case cases[] = {
      {"no tab", "serial device\n", "malformed line"},
      {"empty serial", "\tdevice\n", "malformed line"},
      {"blank in serial", "ser ial\tdevice\n", "malformed line"},
      {"empty state", "serial\t\n", "malformed line"},
      {"second tab", "serial\tdevice\tusb:1-1\n", "malformed line"},
      {"carriage return", "serial\tdevice\r\n", "malformed line"},
      {"long form", "serial\tdevice product:x model:y\n", "malformed line"},
      {"unknown state", "serial\tweird\n", "unknown device state \"weird\""},
      {"bad line after a good one", "a\tdevice\nb\n", "\"b\""},
  };
  for (const Case& c : cases) {
    const auto entries = parse_device_list(c.list);
    ASSERT_FALSE(entries) << c.name;
    EXPECT_EQ(entries.error().kind, AdbError::Kind::Protocol) << c.name;
    EXPECT_NE(entries.error().message().find(c.message_part), std::string::npos)
        << c.name << ": " << entries.error().message();
  }
}

TEST(DeviceList, SingleSerial) {
  EXPECT_EQ(single_serial({{"a", "offline"}}), "a");
  EXPECT_EQ(single_serial({}).error().message(), "Device not found: no device connected");
  EXPECT_EQ(single_serial({{"a", "device"}, {"b", "device"}}).error().message(),
            "Device not found: too many devices connected");
}

TEST(DeviceList, NamedSerialAmongSeveral) {
  const std::vector<DeviceEntry> two = {{"a", "device"}, {"ab", "unauthorized"}};
  EXPECT_EQ(named_serial(two, "ab"), "ab");
  EXPECT_EQ(named_serial(two, "a"), "a");
  EXPECT_EQ(named_serial(two, "b").error().message(),
            "Device not found: no device with serial b connected");
  EXPECT_EQ(named_serial({}, "a").error().kind, AdbError::Kind::DeviceNotFound);
}

}  // namespace
}  // namespace velmora::adb

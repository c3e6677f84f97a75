/*
 * Feeds literal list texts to the short and long device list parsers, and small entry vectors to
 * the two functions that pick a serial. The parser tests are tables: a row holds a name for
 * failure output, the list, and either the entries expected or a part of the error message.
 * Accepted rows compare whole entries, so a port or transport id that should be absent is checked
 * as well. Rejected rows also pin the error kind to Protocol. No ADB server takes part.
 */
#include "adb/device_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::adb {
namespace {

// Rows that give two values per entry leave port and transport id at nullopt, and the defaulted
// comparison covers all four fields, so a short list that yielded either would fail here.
TEST(DeviceList, AcceptedLists) {
  struct Case {
    const char* name;
    std::string list;
    std::vector<DeviceEntry> entries;
  };
  // In the row with an empty line, parsing stops there: the text after it has no tab and would be
  // a malformed line if it were read.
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
    // An ASSERT leaves the whole test, which is needed because the next line dereferences the
    // result; a mere mismatch of entries lets the remaining rows run.
    ASSERT_TRUE(entries) << c.name << ": " << entries.error().message();
    EXPECT_EQ(*entries, c.entries) << c.name;
  }
  // Each state gets a list of its own, so a failure names the word that was refused.
  for (const char* state : {"device", "offline", "unauthorized", "authorizing", "connecting",
                            "bootloader", "recovery", "rescue", "sideload", "host", "detached"}) {
    EXPECT_TRUE(parse_device_list(std::string("s\t") + state + "\n")) << state;
  }
}

// One bad line fails the whole list: in the last row the good entry "a" is dropped, and the
// message quotes "b".
TEST(DeviceList, RejectedLists) {
  struct Case {
    const char* name;
    std::string list;
    std::string message_part;
  };
  // The line is split at its first tab. "serial\tdevice\tusb:1-1" therefore has the state
  // "device\tusb:1-1", whose second tab is no word character; the carriage return and the long
  // form's blank fail the same check. "weird" passes that check and fails the lookup of known
  // states, hence its different message.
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

// The state plays no part in the choice: a lone "offline" device is still selected.
TEST(DeviceList, SingleSerial) {
  EXPECT_EQ(single_serial({{"a", "offline"}}), "a");
  EXPECT_EQ(single_serial({}).error().message(), "Device not found: no device connected");
  EXPECT_EQ(single_serial({{"a", "device"}, {"b", "device"}}).error().message(),
            "Device not found: too many devices connected");
}

// The serials overlap on purpose: "a" begins "ab" and "b" ends it, so a prefix or substring match
// would give a wrong answer where an exact one does not.
TEST(DeviceList, NamedSerialAmongSeveral) {
  const std::vector<DeviceEntry> two = {{"a", "device"}, {"ab", "unauthorized"}};
  EXPECT_EQ(named_serial(two, "ab"), "ab");
  EXPECT_EQ(named_serial(two, "a"), "a");
  EXPECT_EQ(named_serial(two, "b").error().message(),
            "Device not found: no device with serial b connected");
  EXPECT_EQ(named_serial({}, "a").error().kind, AdbError::Kind::DeviceNotFound);
}

// The padding between serial and state may be one blank or many, and the final line feed may be
// missing.
TEST(LongDeviceList, AcceptedLists) {
  struct Case {
    const char* name;
    std::string list;
    std::vector<DeviceEntry> entries;
  };
  // In the row with posing text, what follows the state is " product:...", not " usb:", so no port
  // is taken from either "usb:" further on. The id is searched for from the end of the line, which
  // gives 5 and passes over 77.
  const Case cases[] = {
      {"empty", "", {}},
      // Debian's adb 29.0.6 with a display reached over the network (captured).
      {"network display",
       "127.0.0.1:46823        device product:BDL4330QL/00 model:BDL4330QL_00 device:rk3566 "
       "transport_id:1\n",
       {{"127.0.0.1:46823", "device", std::nullopt, 1}}},
      {"two displays on USB with one serial",
       "VLM4330A0001           device usb:1-1.2 product:rk3566 model:BDL4330QL_00 device:rk3566 "
       "transport_id:3\n"
       "VLM4330A0001           device usb:1-1.3 product:rk3566 model:BDL4330QL_00 device:rk3566 "
       "transport_id:4\n",
       {{"VLM4330A0001", "device", "1-1.2", 3}, {"VLM4330A0001", "device", "1-1.3", 4}}},
      {"unauthorized: no product words",
       "R58M12345 unauthorized usb:2-1 transport_id:7",
       {{"R58M12345", "unauthorized", "2-1", 7}}},
      {"no permissions",
       "0123 no permissions (user in plugdev group; are your udev rules wrong?); see "
       "[http://developer.android.com/tools/device.html] usb:1-4 transport_id:2\n",
       {{"0123",
         "no permissions (user in plugdev group; are your udev rules wrong?); see "
         "[http://developer.android.com/tools/device.html]",
         "1-4", 2}}},
      {"macOS location",
       "S device usb:336592896X product:p model:m device:d transport_id:9\n",
       {{"S", "device", "336592896X", 9}}},
      {"older server without ids",
       "S device usb:1-1 product:p model:m device:d\n",
       {{"S", "device", "1-1", std::nullopt}}},
      // The display names its product and device itself: nothing there is a port or an id.
      {"product text posing as port and id",
       "S device product:x_usb:9-9 transport_id:77 model:m device:usb:8-8 transport_id:5\n",
       {{"S", "device", std::nullopt, 5}}},
      {"ends at the first empty line",
       "S device transport_id:1\n\nnot a line\n",
       {{"S", "device", std::nullopt, 1}}},
  };
  for (const Case& c : cases) {
    const auto entries = parse_long_device_list(c.list);
    ASSERT_TRUE(entries) << c.name << ": " << entries.error().message();
    EXPECT_EQ(*entries, c.entries) << c.name;
  }
}

// These rows break one part of a line each, from the serial to the id, and the last two break the
// rules that hold between lines.
TEST(LongDeviceList, RejectedLists) {
  struct Case {
    const char* name;
    std::string list;
    std::string message_part;
  };
  // One byte over the limit, in a character a port may hold, so that the length alone is what gets
  // it refused.
  const std::string long_port(kMaxPortBytes + 1, '1');
  // "x1", "0" and the 21-digit id all come back from the id reader as 0, which the line parser
  // refuses. In the line feed row, the first line has lost its id while the second claims 3; as
  // one line has an id, the one without is an error.
  const Case cases[] = {
      {"serial alone", "serial\n", "malformed line"},
      {"blank first", " serial device\n", "malformed line"},
      {"unknown state", "S weird usb:1-1 transport_id:1\n", "unknown device state \"weird\""},
      {"no permissions without its link", "S no permissions (x) usb:1-1\n", "malformed line"},
      {"port with a blank only", "S device usb: product:x transport_id:1\n", "malformed line"},
      {"port with an escape", "S device usb:1-1\x1b[2J transport_id:1\n", "malformed line"},
      {"port too long", "S device usb:" + long_port + " transport_id:1\n", "malformed line"},
      {"id not a number", "S device transport_id:x1\n", "malformed line"},
      {"id zero", "S device transport_id:0\n", "malformed line"},
      {"id too long", "S device transport_id:123456789012345678901\n", "malformed line"},
      // A line feed in a display's product text makes a second line that claims another id.
      {"a line feed in product text",
       "A device usb:1-1 product:p\nFAKE device usb:9-9 product:q model:m transport_id:3\n",
       "device \"A\" is listed without its transport id"},
      {"id listed twice",
       "A device usb:1-1 product:p transport_id:1\nB device usb:1-2 product:q transport_id:1\n",
       "transport id 1 listed twice"},
  };
  for (const Case& c : cases) {
    const auto entries = parse_long_device_list(c.list);
    ASSERT_FALSE(entries) << c.name;
    EXPECT_EQ(entries.error().kind, AdbError::Kind::Protocol) << c.name;
    // The message is matched in part, so the wording around it can change without breaking the
    // rows.
    EXPECT_NE(entries.error().message().find(c.message_part), std::string::npos)
        << c.name << ": " << entries.error().message();
  }
}

}  // namespace
}  // namespace velmora::adb

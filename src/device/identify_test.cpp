#include "device/identify.h"

#include <gtest/gtest.h>

namespace velmora::device {
namespace {

TEST(SupportRule, VendorExactAndBdlAnywhereInTheModel) {
  struct Case {
    const char* vendor;
    const char* model;
    bool supported;
  };
  const Case cases[] = {
      {"rockchip", "BDL3250EL", true},  {"Philips", "55BDL4511D", true},
      {"Philips", "xxBDLyy", true},     {"ROCKCHIP", "BDL3250EL", false},
      {"philips", "55BDL4511D", false}, {"rockchip", "bdl3250el", false},
      {"rockchip", "", false},          {"rockchip ", "BDL", false},
      {"Samsung", "BDL", false},        {"", "BDL", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_supported(DeviceInfo{"s", c.vendor, c.model, "11"}), c.supported)
        << c.vendor << " / " << c.model;
  }
}

TEST(DeviceBlock, LabelsInATenColumnFieldAndStyles) {
  const DeviceInfo info{"SER123", "rockchip", "BDL3250EL", "11"};
  EXPECT_EQ(device_info_block(info, false, false),
            " Device Information:\n"
            "     Serial:    SER123\n"
            "     Vendor:    rockchip\n"
            "     Model:     BDL3250EL\n"
            "     Android:   11\n");
  const std::string coloured = device_info_block(info, true, true);
  EXPECT_EQ(coloured.substr(0, 4 + 1 + 4), "\xF0\x9F\x93\xB1 \x1b[1m");
  EXPECT_NE(coloured.find("     \x1b[2mSerial:   \x1b[0m \x1b[1mSER123\x1b[0m\n"),
            std::string::npos);
}

TEST(DeviceBlock, DisplayTextIsShownNotInterpreted) {
  const DeviceInfo info{"S\tN", "rockchip",
                        "BDL\x1b]0;owned\x07\x1b[2J\xC2\x9B"
                        "31m",
                        "1\xE2\x80\xAE"
                        "2"};
  EXPECT_EQ(device_info_block(info, false, false),
            " Device Information:\n"
            "     Serial:    S\\tN\n"
            "     Vendor:    rockchip\n"
            "     Model:     BDL\\x1b]0;owned\\x07\\x1b[2J<U+009B>31m\n"
            "     Android:   1<U+202E>2\n");
}

}  // namespace
}  // namespace velmora::device

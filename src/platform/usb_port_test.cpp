#include "platform/usb_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

TEST(UsbPort, SysfsNumbers) {
  struct Case {
    std::string content;
    std::optional<std::string> number;
  };
  const Case cases[] = {
      {"480\n", "480"},          {"1.5\n", "1.5"},       {"20000", "20000"},
      {"", std::nullopt},        {"\n", std::nullopt},   {"480\n\n", std::nullopt},
      {" 480\n", std::nullopt},  {"1.\n", std::nullopt}, {".5\n", std::nullopt},
      {"1.2.3\n", std::nullopt}, {"-1\n", std::nullopt}, {"12345678901234567", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sysfs_number(c.content), c.number) << c.content;
}

// A devices folder laid out as Linux's: a hub at 1-1, a display behind it, one whose files say
// another bus, and one whose speed is not a number.
class UsbPortTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velmora-usb-port-" + std::to_string(getpid()));
    fs::remove_all(root_);
    device("1-1", "1\n", "480\n");
    device("1-1.2", "1\n", "480\n");
    device("2-1", "1\n", "480\n");
    device("1-3", "1\n", "fast\n");
    std::ofstream(root_ / "outside") << "1\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  void device(const std::string& name, const std::string& bus, const std::string& speed) {
    fs::create_directories(root_ / name);
    std::ofstream(root_ / name / "busnum") << bus;
    std::ofstream(root_ / name / "speed") << speed;
  }

  fs::path root_;
};

TEST_F(UsbPortTree, TheHostSaysTheBusAndTheSpeedOfAPortItHas) {
  EXPECT_EQ(usb_port_facts("1-1", root_), (UsbPortFacts{1, "480"}));
  EXPECT_EQ(usb_port_facts("1-1.2", root_), (UsbPortFacts{1, "480"}));
  for (const char* port :
       {"1-4", "2-1", "1-3", "", "..", "../1-1", "1-1/..", "1-1/busnum", "usb1", ".", "1-1\n"}) {
    EXPECT_EQ(usb_port_facts(port, root_), std::nullopt) << port;
  }
}

}  // namespace
}  // namespace velmora::platform

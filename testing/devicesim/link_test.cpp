#include "devicesim/link.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "devicesim/cli.h"
#include "devicesim/package_zip.h"
#include "devicesim/scenario.h"

namespace devicesim {
namespace {

using std::chrono::milliseconds;

TEST(Link, BytesPassOneAfterAnotherAtTheRateAndAnIdleBusSavesNoCredit) {
  Link link(1'000'000);  // a byte per microsecond
  const Link::Clock::time_point t0{};
  EXPECT_EQ(link.reserve(10'000, t0), t0 + milliseconds(10));
  // Booked while the first bytes still pass: queued behind them.
  EXPECT_EQ(link.reserve(10'000, t0 + milliseconds(5)), t0 + milliseconds(20));
  // After an idle spell the bus starts from now, not from when it went idle.
  EXPECT_EQ(link.reserve(5'000, t0 + milliseconds(100)), t0 + milliseconds(105));
}

TEST(Link, DisplaysOnOneBusShareItsTimelineAndOthersDoNot) {
  auto a = link_for_bus("hub-a", 1'000'000);
  auto also_a = link_for_bus("hub-a", 5);  // the bus keeps its first rate
  auto b = link_for_bus("hub-b", 1'000'000);
  auto own = link_for_bus("", 1'000'000);
  EXPECT_EQ(a, also_a);
  EXPECT_EQ(also_a->bytes_per_second(), 1'000'000);
  EXPECT_NE(a, b);
  EXPECT_NE(own, link_for_bus("", 1'000'000));
  const Link::Clock::time_point t0{};
  a->reserve(1'000, t0);
  EXPECT_EQ(also_a->reserve(1'000, t0), t0 + milliseconds(2));
  EXPECT_EQ(b->reserve(1'000, t0), t0 + milliseconds(1));
}

TEST(Link, ScenarioKeysAndFlagsTurnItOn) {
  auto plain = parse_scenario(R"({"serial": "A"})");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->devices[0].link);

  auto keyed = parse_scenario(
      R"({"link": {"bus": "hub", "bytes_per_second": 40000000, "install_ms_per_mib": 20}})");
  ASSERT_TRUE(keyed) << keyed.error();
  ASSERT_TRUE(keyed->devices[0].link);
  EXPECT_EQ(keyed->devices[0].link->bus, "hub");
  EXPECT_EQ(keyed->devices[0].link->bytes_per_second, 40'000'000u);
  EXPECT_EQ(keyed->devices[0].link->install_ms_per_mib, 20u);

  auto defaults = parse_cli({"--bus", "hub"});
  ASSERT_TRUE(defaults) << defaults.error();
  ASSERT_TRUE(defaults->scenario.devices[0].link);
  EXPECT_EQ(defaults->scenario.devices[0].link->bytes_per_second, 35'000'000u);
  EXPECT_EQ(defaults->scenario.devices[0].link->install_ms_per_mib, 0u);

  auto flags = parse_cli({"--link-rate", "1000", "--install-ms-per-mib", "7"});
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(flags->scenario.devices[0].link->bytes_per_second, 1000u);
  EXPECT_EQ(flags->scenario.devices[0].link->install_ms_per_mib, 7u);
  EXPECT_TRUE(flags->scenario.devices[0].link->bus.empty());

  struct Bad {
    std::vector<std::string> args;
    std::string error;
  };
  for (const Bad& bad : std::vector<Bad>{
           {{"--link-rate", "0"}, "--link-rate needs a byte rate above 0"},
           {{"--link-rate", "fast"}, "--link-rate needs a byte rate above 0"},
           {{"--install-ms-per-mib", "-1"}, "--install-ms-per-mib needs a whole number"}}) {
    auto parsed = parse_cli(bad.args);
    ASSERT_FALSE(parsed) << bad.args[0];
    EXPECT_EQ(parsed.error(), bad.error);
  }
  auto zero = parse_scenario(R"({"link": {"bytes_per_second": 0}})");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "scenario.link.bytes_per_second: expected more than 0");
  EXPECT_FALSE(parse_scenario(R"({"link": {"rate": 5}})"));
}

TEST(PackageZip, TheDescriptorIsReadFromTheHeadOfAValidArchive) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("devicesim-zip-" +
                     std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".apk");
  const std::string descriptor = R"({"package": "io.velmora.big"})";
  ASSERT_FALSE(write_package_zip(file, descriptor, 3 << 20, 7));
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(file);
  EXPECT_EQ(bytes.size(), std::size_t{3} << 20);
  EXPECT_TRUE(looks_like_zip(bytes));
  EXPECT_EQ(zip_descriptor(std::string_view(bytes).substr(0, 4096)), descriptor);
  // The end record closes the file and points at a central directory of two entries.
  const std::string_view end = std::string_view(bytes).substr(bytes.size() - 22);
  EXPECT_TRUE(end.starts_with("PK\x05\x06"));
  EXPECT_EQ(static_cast<unsigned char>(end[10]), 2);

  // A head cut inside the descriptor, a plain descriptor and another first entry give nothing.
  EXPECT_FALSE(zip_descriptor(std::string_view(bytes).substr(0, 40)));
  EXPECT_FALSE(zip_descriptor(descriptor));
  std::string renamed = bytes.substr(0, 4096);
  renamed[30] = 'a';
  EXPECT_FALSE(zip_descriptor(renamed));
}

}  // namespace
}  // namespace devicesim

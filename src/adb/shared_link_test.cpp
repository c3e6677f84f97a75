#include "adb/shared_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora::adb {
namespace {

using Kind = SharedLink::Kind;

TEST(SharedLink, GroupsDisplaysByTheLinkTheirBytesShare) {
  struct Case {
    const char* what;
    std::optional<std::string> port;
    Kind kind;
    std::string path;
    std::string name;
  };
  const Case cases[] = {
      {"behind a hub", "1-1.2", Kind::Hub, "1-1", "hub 1-1"},
      {"behind a second hub", "1-2.7", Kind::Hub, "1-2", "hub 1-2"},
      {"behind a hub on another bus", "3-1.2", Kind::Hub, "3-1", "hub 3-1"},
      {"behind a hub behind a hub", "1-1.4.2", Kind::Hub, "1-1.4", "hub 1-1.4"},
      {"many-digit numbers", "12-10.31", Kind::Hub, "12-10", "hub 12-10"},
      {"a root port", "1-3", Kind::RootPort, "1-3", "port 1-3"},
      {"no port (the network, Windows)", std::nullopt, Kind::Other, "", "other"},
      {"empty", "", Kind::Other, "", "other"},
      {"a location id (macOS)", "336592896X", Kind::Other, "", "other"},
      {"no port after the bus", "1-", Kind::Other, "", "other"},
      {"no bus", "-1.2", Kind::Other, "", "other"},
      {"an empty hub port", "1-1..2", Kind::Other, "", "other"},
      {"a trailing dot", "1-1.", Kind::Other, "", "other"},
      {"a leading zero", "1-01.2", Kind::Other, "", "other"},
      {"port zero", "1-1.0", Kind::Other, "", "other"},
      {"an interface suffix", "1-1.2:1.0", Kind::Other, "", "other"},
      {"two dashes", "1-1-2", Kind::Other, "", "other"},
      {"letters", "1-a.2", Kind::Other, "", "other"},
  };
  for (const Case& c : cases) {
    const SharedLink link = shared_link(c.port);
    EXPECT_EQ(link.kind, c.kind) << c.what;
    EXPECT_EQ(link.path, c.path) << c.what;
    EXPECT_EQ(link.name(), c.name) << c.what;
  }
}

TEST(SharedLink, DisplaysOfOneHubShareOneLinkAndOtherHubsDoNot) {
  EXPECT_EQ(shared_link("1-1.2"), shared_link("1-1.3"));
  EXPECT_NE(shared_link("1-1.2"), shared_link("1-2.2"));
  // Root ports of one bus are links of their own.
  EXPECT_NE(shared_link("1-1"), shared_link("1-2"));
}

}  // namespace
}  // namespace velmora::adb

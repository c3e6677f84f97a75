#include "args/network_address.h"

#include <gtest/gtest.h>

namespace velmora::args {
namespace {

TEST(NetworkAddress, AcceptedFormsAndTheTextTheServerGets) {
  struct Case {
    std::string typed;
    NetworkAddress expected;
    std::string text;
  };
  const Case cases[] = {
      {"10.0.0.5", {"10.0.0.5", 5555}, "10.0.0.5:5555"},
      {"10.0.0.5:5037", {"10.0.0.5", 5037}, "10.0.0.5:5037"},
      {"lobby-display_2.local", {"lobby-display_2.local", 5555}, "lobby-display_2.local:5555"},
      {"[::1]:5555", {"::1", 5555}, "[::1]:5555"},
      {"[fd00::7]", {"fd00::7", 5555}, "[fd00::7]:5555"},
      {"[::ffff:10.0.0.5]:1", {"::ffff:10.0.0.5", 1}, "[::ffff:10.0.0.5]:1"},
      {"display:65535", {"display", 65535}, "display:65535"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_network_address(c.typed);
    ASSERT_TRUE(parsed) << c.typed << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.typed;
    EXPECT_EQ(parsed->text(), c.text) << c.typed;
  }
}

TEST(NetworkAddress, RefusedFormsSayWhy) {
  struct Case {
    std::string typed;
    std::string why;
  };
  const Case cases[] = {
      {"", "empty"},
      {"::1", "an IPv6 address goes in brackets, for example [fd00::7]:5555"},
      {"fd00::7:5555", "an IPv6 address goes in brackets, for example [fd00::7]:5555"},
      {"[::1", "'[' without ']'"},
      {"[]:5555", "an IPv6 address goes between the brackets"},
      {"[lobby]:5555", "an IPv6 address goes between the brackets"},
      {"[::1]5555", "':PORT' or nothing follows ']'"},
      {":5555", "no host"},
      {"-x:5555", "a host name does not begin with '-'"},
      {"lobby display", "a host is a name of letters, digits, '-', '_' and '.'"},
      {"host;reboot", "a host is a name of letters, digits, '-', '_' and '.'"},
      {"10.0.0.5:", "the port is a number from 1 to 65535"},
      {"10.0.0.5:0", "the port is a number from 1 to 65535"},
      {"10.0.0.5:65536", "the port is a number from 1 to 65535"},
      {"10.0.0.5:+55", "the port is a number from 1 to 65535"},
      {"10.0.0.5: 55", "the port is a number from 1 to 65535"},
      {std::string(254, 'a'), "the host is longer than 253 characters"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_network_address(c.typed);
    ASSERT_FALSE(parsed) << c.typed;
    EXPECT_TRUE(parsed.error().starts_with("not a display address (HOST[:PORT]): \""))
        << parsed.error();
    EXPECT_TRUE(parsed.error().ends_with("\": " + c.why)) << parsed.error();
  }
  // The typed text is quoted with its control characters escaped.
  EXPECT_EQ(parse_network_address("a\x1b:1").error(),
            "not a display address (HOST[:PORT]): \"a\\u{1b}:1\": a host is a name of letters, "
            "digits, '-', '_' and '.'");
}

TEST(AddressFile, CommentsBlankLinesAndCarriageReturns) {
  const std::string file =
      "# lobby\r\n"
      "10.0.0.5\r\n"
      "\r\n"
      "   \t\n"
      "  [fd00::7]:5037   # by the door\n"
      "10.0.0.6:5555";  // no line break at the end
  const auto parsed = parse_address_list(file);
  ASSERT_TRUE(parsed) << parsed.error();
  const std::vector<NetworkAddress> expected = {
      {"10.0.0.5", 5555}, {"fd00::7", 5037}, {"10.0.0.6", 5555}};
  EXPECT_EQ(*parsed, expected);
  EXPECT_EQ(parse_address_list("")->size(), 0u);
  EXPECT_EQ(parse_address_list("# nothing yet\n\n")->size(), 0u);
}

TEST(AddressFile, ABadLineIsNamedByItsNumber) {
  struct Case {
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {"10.0.0.5\n# two\nlobby display\n",
       "line 3: not a display address (HOST[:PORT]): \"lobby display\": a host is a name of "
       "letters, digits, '-', '_' and '.'"},
      {"\r\n\r\n10.0.0.5:99999\r\n",
       "line 3: not a display address (HOST[:PORT]): \"10.0.0.5:99999\": the port is a number "
       "from 1 to 65535"},
      // The same display twice, in two spellings.
      {"10.0.0.5\n10.0.0.6\n10.0.0.5:5555\n", "line 3: 10.0.0.5:5555 is already on line 1"},
      {"ok\nbad\x01\n",
       "line 2: not a display address (HOST[:PORT]): \"bad\\u{1}\": a host is a "
       "name of letters, digits, '-', '_' and '.'"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_address_list(c.file);
    ASSERT_FALSE(parsed) << c.file;
    EXPECT_EQ(parsed.error(), c.error);
  }
  std::string many;
  for (std::size_t i = 0; i <= kMaxAddressesInFile; ++i) many += "d" + std::to_string(i) + "\n";
  const auto too_many = parse_address_list(many);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "line 1001: more than 1000 addresses");
}

TEST(AddressFile, MergedWithTheCommandLineEachOnce) {
  const std::vector<NetworkAddress> given = {{"10.0.0.5", 5555}, {"b", 1}};
  const std::vector<NetworkAddress> file = {{"b", 1}, {"c", 5555}, {"10.0.0.5", 5555}};
  const std::vector<NetworkAddress> expected = {{"10.0.0.5", 5555}, {"b", 1}, {"c", 5555}};
  EXPECT_EQ(merge_addresses(given, file), expected);
}

}  // namespace
}  // namespace velmora::args

#include "args/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::args {
namespace {

TEST(Minutes, NumberRulesAndMessages) {
  struct Case {
    const char* typed;
    int value;  // -1: invalid digits, -2: too large
  };
  const Case cases[] = {{"0", 0},
                        {"5", 5},
                        {"255", 255},
                        {"+7", 7},
                        {"007", 7},
                        {"256", -2},
                        {"99999999999999999999", -2},
                        {"-1", -1},
                        {"1.5", -1},
                        {" 5", -1},
                        {"5 ", -1},
                        {"+", -1},
                        {"", -1},
                        {"abc", -1}};
  const std::string invalid = parse_minutes("x").error();
  const std::string too_large = parse_minutes("256").error();
  ASSERT_NE(invalid, too_large);
  for (const auto& c : cases) {
    const auto parsed = parse_minutes(c.typed);
    if (c.value >= 0) {
      ASSERT_TRUE(parsed) << c.typed;
      EXPECT_EQ(*parsed, c.value) << c.typed;
    } else {
      ASSERT_FALSE(parsed) << c.typed;
      EXPECT_EQ(parsed.error(), c.value == -1 ? invalid : too_large) << c.typed;
    }
  }
}

}  // namespace
}  // namespace velmora::args

#include "record/password.h"

#include <gtest/gtest.h>

namespace velmora::record {
namespace {

TEST(HidePassword, EveryFormTheTextHoldsIsHidden) {
  const struct {
    std::optional<std::string> password;
    std::string text;
    std::string hidden;
  } cases[] = {
      {std::nullopt, "input text 'secret'", "input text 'secret'"},
      {"", "input text ''", "input text ''"},
      {"s3cret99", "typed s3cret99, then s3cret99", "typed [hidden], then [hidden]"},
      // Quoted for the device shell, as the command that typed it.
      {"it's s3cret", "input text 'it'\\''s s3cret'", "input text [hidden]"},
      // Escaped as a diagnostic escapes the command, and as typed inside the same text.
      {"it's \"s3cret\\",
       "RequestFailed(\"input text 'it'\\\\''s \\\"s3cret\\\\' and it's \\\"s3cret\\\\\")",
       "RequestFailed(\"input text [hidden] and [hidden]\")"},
      {"tab\there", "AdbError(\"tab\\there\")", "AdbError(\"[hidden]\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hide_password(c.text, c.password), c.hidden) << c.text;
  }
}

}  // namespace
}  // namespace velmora::record

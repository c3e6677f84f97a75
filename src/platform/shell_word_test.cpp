/*
 * Compares the quoted text with results written out by hand; no shell is run.
 */
#include "platform/shell_word.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

TEST(QuoteShellWord, OneWordTheShellLeavesAlone) {
  EXPECT_EQ(quote_shell_word("My Hotspot"), "'My Hotspot'");
  EXPECT_EQ(quote_shell_word("it's"), R"('it'\''s')");
  EXPECT_EQ(quote_shell_word("a;b$(c)\"d\"`e`"), "'a;b$(c)\"d\"`e`'");
  // Empty text must still give a pair of quotes, or the argument would vanish from the command
  // line.
  EXPECT_EQ(quote_shell_word(""), "''");
}

}  // namespace
}  // namespace velmora::platform

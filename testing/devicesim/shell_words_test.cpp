#include "devicesim/shell_words.h"

#include <gtest/gtest.h>

namespace devicesim {
namespace {

// Words of every command, with $X expanding to "x y" and $(...) to "[...]".
std::vector<std::vector<std::string>> split(std::string_view line) {
  auto parsed = parse_command_line(line);
  if (!parsed) return {{"error: " + parsed.error()}};
  std::vector<std::vector<std::string>> out;
  for (const auto& command : *parsed) {
    std::vector<std::string> words;
    for (const auto& word : command.words) {
      auto fields = expand_word(
          word, [](const std::string& name) { return name == "X" ? "x y" : ""; },
          [](const std::string& inner) { return "[" + inner + "]\n"; });
      words.insert(words.end(), fields.begin(), fields.end());
    }
    out.push_back(words);
  }
  return out;
}

struct SplitCase {
  const char* line;
  std::vector<std::vector<std::string>> commands;
};

TEST(ShellWords, SplitsLikeMksh) {
  const std::vector<SplitCase> cases = {
      {"getprop ro.serialno", {{"getprop", "ro.serialno"}}},
      {"  a\t b  ", {{"a", "b"}}},
      {"input text 'a b'", {{"input", "text", "a b"}}},
      {"input text 'it'\\''s'", {{"input", "text", "it's"}}},
      {"input text 'a;b&&c|d$(e)`f`$X'", {{"input", "text", "a;b&&c|d$(e)`f`$X"}}},
      {"echo \"a b\" \"\" c", {{"echo", "a b", "", "c"}}},
      {"echo \"\\$X \\\" \\\\ \\n\"", {{"echo", "$X \" \\ \\n"}}},
      {"echo a\\ b \\'c", {{"echo", "a b", "'c"}}},
      {"echo $X \"$X\" ${X}z", {{"echo", "x", "y", "x y", "x", "yz"}}},
      {"echo $UNSET end", {{"echo", "end"}}},
      {"echo \"$UNSET\"", {{"echo", ""}}},
      {"echo $(id -u) \"$(id)\"", {{"echo", "[id", "-u]", "[id]"}}},
      {"echo `a b`", {{"echo", "[a", "b]"}}},
      {"echo $5 $ a$", {{"echo", "$", "a$"}}},
      {"a; b && c || d | e & f", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}}},
      {"a;b", {{"a"}, {"b"}}},
      {"a\nb", {{"a"}, {"b"}}},
      {"a # comment ; b", {{"a"}}},
      {"a#b", {{"a#b"}}},
      {"a;", {{"a"}}},
      {"echo 'unterminated", {{"error: no closing quote"}}},
      {"echo \"unterminated", {{"error: no closing quote"}}},
      {"; a", {{"error: syntax error: ';' unexpected"}}},
      {"a && && b", {{"error: syntax error: '&&' unexpected"}}},
      {"a |", {{"error: syntax error: unexpected EOF"}}},
      {"(a)", {{"error: syntax error: '(' unexpected"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.line), c.commands) << c.line;
}

TEST(ShellWords, ParsesRedirections) {
  auto parsed = parse_command_line("cmd >out 2>&1 <in 2>>log");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 1u);
  const auto& r = parsed->front().redirections;
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].fd, 1);
  EXPECT_EQ(r[0].kind, Redirection::Kind::Write);
  EXPECT_EQ(r[1].fd, 2);
  EXPECT_EQ(r[1].kind, Redirection::Kind::Duplicate);
  EXPECT_EQ(r[1].to_fd, 1);
  EXPECT_EQ(r[2].kind, Redirection::Kind::Read);
  EXPECT_EQ(r[3].fd, 2);
  EXPECT_EQ(r[3].kind, Redirection::Kind::Append);
  EXPECT_EQ(parsed->front().words.size(), 1u);
  EXPECT_FALSE(parse_command_line("echo >"));
}

}  // namespace
}  // namespace devicesim

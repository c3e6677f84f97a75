// The device shell's grammar, as far as the installer and a faulty client can reach it: words
// with mksh's quoting, expansions, redirections, and commands joined by ; && || | &.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace devicesim {

// A piece of one word before expansion.
struct WordPart {
  enum class Kind { Literal, Variable, Substitution };
  Kind kind;
  std::string text;  // the literal, the variable's name, or the substituted command line
  bool quoted;       // inside quotes (or escaped): never split into fields
};

struct Word {
  std::vector<WordPart> parts;
};

struct Redirection {
  enum class Kind { Write, Append, Read, Duplicate };
  int fd;
  Kind kind;
  Word target;     // Write, Append, Read
  int to_fd = -1;  // Duplicate: the fd copied; -1 closes
};

// How a command connects to the next one.
enum class Connector { End, Sequence, And, Or, Pipe };

struct ParsedCommand {
  std::vector<Word> words;
  std::vector<Redirection> redirections;
  Connector link = Connector::End;
};

// Parses a command line as mksh does for "sh -c"; fails with mksh's message (without the
// "/system/bin/sh: " prefix) on unbalanced quotes and unexpected operators.
tl::expected<std::vector<ParsedCommand>, std::string> parse_command_line(std::string_view line);

// Expands a word into fields: variables through `variable`, command substitutions through
// `substitute` (whose trailing line feeds are dropped); unquoted results split at blanks, tabs
// and line feeds. A word of only empty unquoted expansions yields no field.
std::vector<std::string> expand_word(
    const Word& word, const std::function<std::string(const std::string&)>& variable,
    const std::function<std::string(const std::string&)>& substitute);

}  // namespace devicesim

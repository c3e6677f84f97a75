// The command line's options, each declared once. Parsing, the help and the checks of which
// options go together all read this table; adding an option is one row and its CommandLine field.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "args/parsed_command_line.h"

namespace velmora::args {

// Stores an option's value (empty for a switch) into its field of CommandLine; returns what is
// wrong with the value ("needs a whole number from 1 to 64"), nullopt once it is stored.
using StoreOption = std::optional<std::string> (*)(CommandLine& line, std::string_view value);

// What a run does with the file an option names, for the check that no run writes over a file it
// reads or writes one file twice.
enum class FileUse { None, Reads, Writes };

struct OptionRow {
  std::string_view name;      // "--answers", "-s"
  std::string_view argument;  // the value's placeholder in the help ("FILE"); empty: a switch
  StoreOption store;
  std::string_view help;  // what it does; the help puts "with A or B: " before it for `joins`
  // The runs it joins: one of these options must be given with it; empty: any run.
  std::vector<std::string_view> joins = {};
  // Options it is never given with, and why (said after the refusal; may be empty).
  std::vector<std::string_view> conflicts = {};
  std::string_view why = {};
  // A run of its own: no option is given with it but those that join it and these.
  bool exclusive = false;
  std::vector<std::string_view> admits = {};
  // Given more than once: switches always may be; an option with a value when `repeatable`, and
  // then more than once only with one of `several_with` when that is not empty.
  bool repeatable = false;
  std::vector<std::string_view> several_with = {};
  // --help and --version: answered at once, whatever else is on the command line.
  bool wins = false;
  std::string_view alias = {};  // another name it is known by, not shown in the help ("-h")
  // Whether the file it names is read, or written whole (replacing what was there).
  FileUse file = FileUse::None;
};

// Every option, in the order the help lists them.
std::span<const OptionRow> option_table();

// The row named `name` (or its alias); nullptr for a name no option has.
const OptionRow* find_option(std::string_view name);

}  // namespace velmora::args

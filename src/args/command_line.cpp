#include "args/command_line.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "adb/device_handle.h"
#include "args/option_table.h"
#include "platform/text.h"

namespace velmora::args {
namespace {

using Failure = tl::unexpected<std::string>;

// An environment variable the help lists.
struct VariableLine {
  const char* name;
  const char* text;
};

constexpr VariableLine kEnvironment[] = {
    {"ANDROID_SERIAL", "the device to use when -s is not given"},
    {"ANDROID_ADB_SERVER_PORT", "ADB server port, 1 to 65535 (default 5037)"},
    {"BS_BETA", "\"true\" installs the beta app (read before BETA)"},
    {"BETA", "\"true\" installs the beta app"},
    {"VELMORA_PACKAGE_SERVER", "package server address (https://host[:port])"},
    {"VELMORA_EXTRA_CA_FILE", "PEM bundle trusted in addition to the system's roots"},
    {"VELMORA_TRUSTED_SIGNERS",
     "APK signer certificate SHA-256 digests to trust, comma-separated (replaces the build's)"},
    {"HTTPS_PROXY", "proxy for the package server (also https_proxy)"},
    {"ALL_PROXY", "proxy when HTTPS_PROXY is unset (also all_proxy)"},
    {"NO_PROXY", "hosts reached without the proxy (also no_proxy)"},
    {"NO_COLOR", "no colours"},
    {"WT_SESSION", "emoji instead of their fallbacks"},
    {"XDG_STATE_HOME", "Linux: the record goes to $XDG_STATE_HOME/velmora/installs.jsonl"},
    {"HOME", "Linux: without XDG_STATE_HOME, ~/.local/state/velmora/installs.jsonl"},
    {"LOCALAPPDATA", "Windows: the record goes to %LOCALAPPDATA%\\Velmora\\installs.jsonl"},
    {"TMPDIR", "Linux: where the ADB tools and downloads are kept"},
};

// The option an argument names and, for "--name=value", the value after "=".
struct Split {
  std::string_view name;
  std::optional<std::string_view> inline_value;
};

Split split(std::string_view arg) {
  if (arg.starts_with("--")) {
    const auto equals = arg.find('=');
    if (equals != std::string_view::npos) return {arg.substr(0, equals), arg.substr(equals + 1)};
  }
  return {arg, std::nullopt};
}

// The help's width: it fits an 80-column terminal with the last column left free, since a console
// that wraps on reaching it would show a blank line after every full line.
constexpr std::size_t kUsageWidth = 79;
// Where option and variable descriptions start.
constexpr std::size_t kOptionColumn = 20;
constexpr std::size_t kVariableColumn = 27;

// One entry of the help: `names` from column 2 and `text` from `column`, on the next line when the
// names reach the column, its words wrapped at kUsageWidth with each further line indented to
// `column`, as GNU tools lay out their help.
std::string usage_entry(std::string_view names, std::string_view text, std::size_t column) {
  std::string out = "  " + std::string(names);
  std::size_t line_start = 0;
  if (out.size() < column) {
    out.append(column - out.size(), ' ');
  } else {
    line_start = out.size() + 1;
    out += "\n" + std::string(column, ' ');
  }
  bool first = true;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (!first && out.size() - line_start + 1 + word.size() > kUsageWidth) {
      line_start = out.size() + 1;
      out += "\n" + std::string(column, ' ');
    } else if (!first) {
      out += ' ';
    }
    out += word;
    first = false;
  }
  return out + "\n";
}

// "A", "A or B", "A, B or C".
std::string either(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

bool listed(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The help's entry of an option: its name and argument, and its text after the runs it joins.
std::string option_help(const OptionRow& row) {
  std::string names(row.name);
  if (!row.argument.empty()) names += " " + std::string(row.argument);
  std::string text = row.joins.empty() ? "" : "with " + either(row.joins) + ": ";
  text += row.help;
  if (row.repeatable) {
    text += "; repeatable";
    if (!row.several_with.empty()) text += " with " + either(row.several_with);
  }
  return usage_entry(names, text, kOptionColumn);
}

// The values given for each row of the option table, by the row's place in it; a switch's
// value is empty text.
using GivenValues = std::vector<std::vector<std::string>>;

std::size_t row_index(const OptionRow& row) {
  return static_cast<std::size_t>(&row - option_table().data());
}

// How a refusal names what was given: the option, then its value when it takes one.
std::string given_as(const OptionRow& row, std::string_view value) {
  std::string text(row.name);
  if (!row.argument.empty()) text += " " + std::string(value);
  return text;
}

// One argument read as an option of the table and its value.
struct ReadOption {
  const OptionRow* row;
  std::string value;
};

// Reads the option at `at` and its value, moving `at` onto the value when that is the next
// argument; fails with the refusal.
tl::expected<ReadOption, std::string> read_option(std::span<const std::string> args,
                                                  std::size_t& at) {
  const std::string& arg = args[at];
  const Split part = split(arg);
  const OptionRow* row = find_option(part.name);
  if (row == nullptr) {
    if (arg.starts_with("-") && arg != "-") return Failure(arg + ": unknown option");
    return Failure(arg + ": unexpected argument");
  }
  if (row->argument.empty()) {
    if (part.inline_value) return Failure(arg + ": " + std::string(row->name) + " takes no value");
    return ReadOption{row, {}};
  }
  const std::string needs =
      std::string(row->name) + ": needs a value (" + std::string(row->argument) + ")";
  if (!part.inline_value && at + 1 == args.size()) return Failure(needs);
  std::string value = part.inline_value ? std::string(*part.inline_value) : args[++at];
  if (value.empty()) return Failure(needs + ", not empty text");
  return ReadOption{row, std::move(value)};
}

// The first rule of the table that the given options break: a run of its own joined by an
// option that does not join it, then, option by option in the table's order, a repeat without
// the run it needs, a missing run, a conflict.
std::optional<std::string> combination_problem(const GivenValues& given) {
  const auto table = option_table();
  const auto is_given = [&](std::string_view name) {
    const OptionRow* row = find_option(name);
    return row != nullptr && !given[row_index(*row)].empty();
  };
  const auto any_given = [&](const std::vector<std::string_view>& names) {
    return std::any_of(names.begin(), names.end(), is_given);
  };
  for (const OptionRow& mode : table) {
    if (!mode.exclusive || given[row_index(mode)].empty()) continue;
    for (const OptionRow& other : table) {
      if (&other == &mode || given[row_index(other)].empty()) continue;
      if (listed(other.joins, mode.name) || listed(mode.admits, other.name)) continue;
      return given_as(mode, given[row_index(mode)].front()) + ": cannot be combined with " +
             std::string(other.name);
    }
  }
  for (const OptionRow& row : table) {
    const std::vector<std::string>& values = given[row_index(row)];
    if (values.empty()) continue;
    if (values.size() > 1 && !row.several_with.empty() && !any_given(row.several_with)) {
      return given_as(row, values[1]) + ": a second " + std::string(row.name) +
             " is only for runs with " + either(row.several_with);
    }
    if (!row.joins.empty() && !any_given(row.joins)) {
      return given_as(row, values.front()) + ": only for runs with " + either(row.joins);
    }
    for (const std::string_view other : row.conflicts) {
      if (!is_given(other)) continue;
      return given_as(row, values.front()) + ": cannot be combined with " + std::string(other) +
             (row.why.empty() ? "" : ": " + std::string(row.why));
    }
  }
  return std::nullopt;
}

// A file an option writes whole that another option reads or an earlier one writes: writing it
// would replace what is read, or one output the other.
std::optional<std::string> file_problem(const GivenValues& given) {
  const auto table = option_table();
  for (std::size_t writer = 0; writer < table.size(); ++writer) {
    if (table[writer].file != FileUse::Writes) continue;
    for (const std::string& path : given[writer]) {
      for (std::size_t other = 0; other < table.size(); ++other) {
        const bool writes_too = table[other].file == FileUse::Writes && other < writer;
        if (table[other].file != FileUse::Reads && !writes_too) continue;
        const auto& values = given[other];
        if (std::find(values.begin(), values.end(), path) == values.end()) continue;
        return given_as(table[writer], path) +
               (writes_too ? ": also written by " : ": also read by ") +
               std::string(table[other].name);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

tl::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  bool answered = false;
  for (const std::string& arg : args) {
    const OptionRow* row = find_option(arg);
    if (row == nullptr || !row->wins) continue;
    row->store(line, {});
    answered = true;
  }
  if (answered) return line;

  GivenValues given(option_table().size());
  for (std::size_t at = 0; at < args.size(); ++at) {
    auto read = read_option(args, at);
    if (!read) return Failure(read.error());
    const OptionRow& row = *read->row;
    std::vector<std::string>& values = given[row_index(row)];
    if (!row.argument.empty() && !row.repeatable && !values.empty()) {
      return Failure(given_as(row, read->value) + ": given twice");
    }
    if (auto problem = row.store(line, read->value)) {
      return Failure(given_as(row, read->value) + ": " + *problem);
    }
    values.push_back(std::move(read->value));
  }
  if (auto problem = combination_problem(given)) return Failure(*problem);
  if (auto problem = file_problem(given)) return Failure(*problem);
  return line;
}

std::string usage_text() {
  std::string text = "Usage: velmora-installer [options]\n\nOptions:\n";
  for (const OptionRow& row : option_table()) text += option_help(row);
  text += "\nEnvironment:\n";
  for (const auto& variable : kEnvironment) {
    text += usage_entry(variable.name, variable.text, kVariableColumn);
  }
  return text;
}

std::string version_text() {
  return std::string("velmora-installer ") + VELMORA_VERSION + "\n";
}

std::optional<std::string> chosen_serial(const CommandLine& line, const EnvLookup& env) {
  if (line.serial) return line.serial;
  if (auto serial = env("ANDROID_SERIAL"); serial && !serial->empty()) return serial;
  return std::nullopt;
}

std::optional<std::string> several_display_serial_problem(const CommandLine& line,
                                                          const EnvLookup& env) {
  if (!line.all && !line.watch) return std::nullopt;
  const auto serial = env("ANDROID_SERIAL");
  if (!serial || serial->empty()) return std::nullopt;
  return "ANDROID_SERIAL " + *serial + ": selects one device and cannot be combined with " +
         (line.all ? "--all" : "--watch") + "; unset it for this run";
}

std::optional<std::string> server_port_problem(const EnvLookup& env) {
  const auto text = env("ANDROID_ADB_SERVER_PORT");
  if (!text || text->empty() || adb::parse_port(*text)) return std::nullopt;
  return "ANDROID_ADB_SERVER_PORT " + *text + ": not a port number from 1 to 65535";
}

}  // namespace velmora::args

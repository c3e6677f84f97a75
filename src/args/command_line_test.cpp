#include "args/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "args/option_table.h"

namespace velmora::args {
namespace {

TEST(CommandLine, AcceptedArguments) {
  struct Case {
    std::vector<std::string> args;
    CommandLine expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"--beta"}, {.beta = true}},
      {{"-s", "VLM01"}, {.serial = "VLM01"}},
      {{"--answers", "a.json", "--wait", "2"}, {.answers_path = "a.json", .wait_seconds = 2}},
      {{"--answers=a b.json", "--wait=0", "--record=r.jsonl"},
       {.answers_path = "a b.json", .wait_seconds = 0, .record_path = "r.jsonl"}},
      {{"--record", "r.jsonl", "--beta", "-s", "-x"},
       {.beta = true, .serial = "-x", .record_path = "r.jsonl"}},
      {{"--answers", "a", "--wait", "86400"}, {.answers_path = "a", .wait_seconds = 86400}},
      {{"--answers", "a", "--all"}, {.answers_path = "a", .all = true}},
      {{"--watch", "--answers=a", "--jobs", "3"}, {.answers_path = "a", .watch = true, .jobs = 3}},
      {{"--answers", "a", "--all", "--jobs=64", "--beta"},
       {.beta = true, .answers_path = "a", .all = true, .jobs = 64}},
      // A maintenance run needs no answers; it works alone, with -s, --wait and the fleet options.
      {{"--update"}, {.update = true}},
      {{"--update", "-s", "VLM01", "--wait", "5", "--beta"},
       {.beta = true, .serial = "VLM01", .wait_seconds = 5, .update = true}},
      {{"--update", "--watch", "--jobs", "4"}, {.watch = true, .jobs = 4, .update = true}},
      // One network display is the device, for questions, answers or maintenance alike.
      {{"--connect", "10.0.0.5"}, {.connect = {{"10.0.0.5", 5555}}}},
      {{"--connect=[fd00::7]:5037", "--answers", "a"},
       {.answers_path = "a", .connect = {{"fd00::7", 5037}}}},
      {{"--update", "--all", "--connect", "lobby-1", "--connect=10.0.0.6:7000", "--connect-file",
        "more.txt"},
       {.all = true,
        .connect = {{"lobby-1", 5555}, {"10.0.0.6", 7000}},
        .connect_file = "more.txt",
        .update = true}},
      // Package folders: --packages in every mode; a save takes only the beta switch.
      {{"--packages", "D:\\pk", "--answers=a", "--all"},
       {.answers_path = "a", .all = true, .packages_path = "D:\\pk"}},
      {{"--update", "--packages=pk"}, {.update = true, .packages_path = "pk"}},
      {{"--save-packages=pk", "--beta"}, {.beta = true, .save_packages_path = "pk"}},
      // Reports: record files in the order given, with the outputs and --since alone.
      {{"--report", "a.jsonl"}, {.report_paths = {"a.jsonl"}}},
      {{"--report=a.jsonl", "--report", "b.jsonl", "--html", "r.html", "--csv=r.csv", "--junit",
        "r.xml", "--since", "2026-12-01"},
       {.report_paths = {"a.jsonl", "b.jsonl"},
        .html_path = "r.html",
        .csv_path = "r.csv",
        .junit_path = "r.xml",
        .since = "2026-12-01"}},
      // Help and version win even over arguments that are wrong.
      {{"--bogus", "--help"}, {.help = true}},
      {{"-h"}, {.help = true}},
      {{"--wait", "x", "--version"}, {.version = true}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_command_line(c.args);
    ASSERT_TRUE(parsed) << ::testing::PrintToString(c.args) << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLine, RefusedArgumentsNameTheirFault) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus"}, "--bogus: unknown option"},
      {{"--Beta"}, "--Beta: unknown option"},
      {{"--beta=yes"}, "--beta=yes: --beta takes no value"},
      {{"-sVLM01"}, "-sVLM01: unknown option"},
      {{"install"}, "install: unexpected argument"},
      {{"--answers"}, "--answers: needs a value (FILE)"},
      {{"--all"}, "--all: only for runs with --answers or --update"},
      {{"--watch", "--jobs", "2"}, "--watch: only for runs with --answers or --update"},
      {{"--answers", "a", "--all", "--watch"}, "--watch: cannot be combined with --all"},
      {{"--answers", "a", "--jobs", "2"}, "--jobs 2: only for runs with --all or --watch"},
      {{"--answers", "a", "--all", "--jobs", "0"}, "--jobs 0: needs a whole number from 1 to 64"},
      {{"--answers", "a", "--all", "--jobs", "65"}, "--jobs 65: needs a whole number from 1 to 64"},
      {{"--answers", "a", "--watch", "-s", "VLM01"},
       "-s VLM01: cannot be combined with --watch: it selects one device"},
      {{"--answers", "a", "--all=yes"}, "--all=yes: --all takes no value"},
      {{"-s"}, "-s: needs a value (SERIAL)"},
      {{"--record="}, "--record: needs a value (FILE), not empty text"},
      {{"-s", "a", "-s", "b"}, "-s b: given twice"},
      {{"--answers", "a", "--wait", "-1"}, "--wait -1: needs a whole number from 0 to 86400"},
      {{"--answers", "a", "--wait", "86401"}, "--wait 86401: needs a whole number from 0 to 86400"},
      {{"--answers", "a", "--wait", "+2"}, "--wait +2: needs a whole number from 0 to 86400"},
      {{"--answers", "a", "--wait", "2s"}, "--wait 2s: needs a whole number from 0 to 86400"},
      {{"--wait", "2"}, "--wait 2: only for runs with --answers or --update"},
      // Maintenance runs and displays on the network.
      {{"--update", "--answers", "a"},
       "--update: cannot be combined with --answers: a maintenance run asks nothing"},
      {{"--connect"}, "--connect: needs a value (ADDRESS)"},
      {{"--connect", "fd00::7"},
       "--connect fd00::7: not a display address (HOST[:PORT]): \"fd00::7\": an IPv6 address "
       "goes in brackets, for example [fd00::7]:5555"},
      {{"--connect=10.0.0.5:0"},
       "--connect 10.0.0.5:0: not a display address (HOST[:PORT]): \"10.0.0.5:0\": the port is a "
       "number from 1 to 65535"},
      {{"--update", "--all", "--connect", "10.0.0.5", "--connect", "10.0.0.5:5555"},
       "--connect 10.0.0.5:5555: given twice"},
      {{"--connect", "10.0.0.5", "--connect", "10.0.0.6"},
       "--connect 10.0.0.6: a second --connect is only for runs with --all or --watch"},
      {{"--update", "--connect", "10.0.0.5", "-s", "VLM01"},
       "--connect 10.0.0.5: cannot be combined with -s: the connected display is the device"},
      {{"--update", "--connect-file", "lobby.txt"},
       "--connect-file lobby.txt: only for runs with --all or --watch"},
      {{"--update", "--watch", "--connect-file", "a", "--connect-file", "b"},
       "--connect-file b: given twice"},
      {{"--update=yes"}, "--update=yes: --update takes no value"},
      // Package folders.
      {{"--packages"}, "--packages: needs a value (DIR)"},
      {{"--packages", "a", "--packages", "b"}, "--packages b: given twice"},
      {{"--save-packages", "pk", "--packages", "pk"},
       "--save-packages pk: cannot be combined with --packages"},
      {{"--save-packages", "pk", "-s", "VLM01"}, "--save-packages pk: cannot be combined with -s"},
      {{"--answers", "a", "--save-packages", "pk"},
       "--save-packages pk: cannot be combined with --answers"},
      {{"--update", "--save-packages", "pk"},
       "--save-packages pk: cannot be combined with --update"},
      // Reports.
      {{"--report"}, "--report: needs a value (RECORD)"},
      {{"--report", "a", "--report=a"}, "--report a: given twice"},
      {{"--report", "a", "--record", "b"}, "--report a: cannot be combined with --record"},
      {{"--report", "a", "--beta"}, "--report a: cannot be combined with --beta"},
      {{"--save-packages", "pk", "--report", "a"},
       "--save-packages pk: cannot be combined with --report"},
      {{"--report", "a", "--update", "--all"}, "--report a: cannot be combined with --all"},
      {{"--html", "r.html"}, "--html r.html: only for runs with --report"},
      {{"--answers", "x", "--junit", "r.xml"}, "--junit r.xml: only for runs with --report"},
      {{"--since", "2026-12-01"}, "--since 2026-12-01: only for runs with --report"},
      {{"--report", "a", "--csv", "r", "--csv", "s"}, "--csv s: given twice"},
      {{"--report", "a", "--report", "b", "--csv", "b"}, "--csv b: also read by --report"},
      {{"--report", "a", "--html", "r", "--junit", "r"}, "--junit r: also written by --html"},
      {{"--report", "a", "--since", "2026-02-30"},
       "--since 2026-02-30: needs a date as YYYY-MM-DD (UTC)"},
      {{"--report", "a", "--since", "1969-12-31"},
       "--since 1969-12-31: needs a date as YYYY-MM-DD (UTC)"},
      {{"--report", "a", "--since=2026-1-01"},
       "--since 2026-1-01: needs a date as YYYY-MM-DD (UTC)"},
      {{"--report", "a", "--since", "2026-12-01T00:00:00Z"},
       "--since 2026-12-01T00:00:00Z: needs a date as YYYY-MM-DD (UTC)"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_command_line(c.args);
    ASSERT_FALSE(parsed) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error(), c.message);
  }
}

TEST(CommandLine, UsageHasOneLinePerOptionAndVariable) {
  const std::string usage = usage_text();
  for (const char* line : {"\n  --answers FILE    ",
                           "\n  --wait SECONDS    ",
                           "\n  --record FILE     ",
                           "\n  -s SERIAL         ",
                           "\n  --beta            ",
                           "\n  --help            ",
                           "\n  --version         ",
                           "\n  --connect ADDRESS ",
                           "\n  --update          ",
                           "\n  --connect-file FILE\n                    with --all or --watch",
                           "\n  --packages DIR    take",
                           "\n  --save-packages DIR\n                    save",
                           "\n  ANDROID_SERIAL     ",
                           "\n  ANDROID_ADB_SERVER_PORT ",
                           "\n  BS_BETA     ",
                           "\n  BETA     ",
                           "\n  VELMORA_PACKAGE_SERVER ",
                           "\n  VELMORA_EXTRA_CA_FILE ",
                           "\n  VELMORA_TRUSTED_SIGNERS ",
                           "\n  NO_COLOR    ",
                           "\n  WT_SESSION    ",
                           "\n  XDG_STATE_HOME    ",
                           "\n  LOCALAPPDATA    "}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(version_text(), std::string("velmora-installer ") + VELMORA_VERSION + "\n");
}

// The help fits an 80-column terminal (79 columns, so that a console wrapping on the last one adds
// no blank line): a long description goes on under its own column, and no word is lost.
TEST(CommandLine, UsageWrapsLongDescriptionsUnderTheirColumn) {
  const std::string usage = usage_text();
  std::istringstream lines(usage);
  std::size_t column = 0;  // the description column of the section being read
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 79u) << line;
    if (line == "Options:") column = 20;
    if (line == "Environment:") column = 27;
    // Every line is a heading, an entry's names from column 2, or a description going on.
    if (!line.starts_with("   ")) continue;
    EXPECT_EQ(line.find_first_not_of(' '), column) << line;
  }
  EXPECT_NE(
      usage.find("\n  --connect ADDRESS reach the display at HOST[:PORT] over the network (port\n" +
                 std::string(20, ' ') +
                 "5555 when left out, IPv6 in brackets); --all and --watch\n" +
                 std::string(20, ' ') + "retry it every 10 s; repeatable with --all or --watch\n"),
      std::string::npos)
      << usage;
  EXPECT_NE(usage.find("\n  XDG_STATE_HOME           Linux: the record goes to\n" +
                       std::string(27, ' ') + "$XDG_STATE_HOME/velmora/installs.jsonl\n"),
            std::string::npos)
      << usage;
}

TEST(CommandLine, ReportOptionsHaveShortHelpLinesAndSinceIsAUtcDay) {
  const std::string usage = usage_text();
  for (const char* option :
       {"--report RECORD", "--html FILE", "--csv FILE", "--junit FILE", "--since DATE"}) {
    const auto at = usage.find(std::string("\n  ") + option);
    ASSERT_NE(at, std::string::npos) << option;
    EXPECT_LE(usage.find('\n', at + 1) - (at + 1), 80u) << option;
  }
  EXPECT_EQ(utc_day_start("1970-01-01"), 0u);
  EXPECT_EQ(utc_day_start("2000-02-29"), 951782400u);
  EXPECT_EQ(utc_day_start("2026-12-16"), 1797379200u);
  for (const char* wrong :
       {"2001-02-29", "2026-00-10", "2026-12-32", "+026-12-01", "2026/12/01", "2026-12-1", ""}) {
    EXPECT_EQ(utc_day_start(wrong), std::nullopt) << wrong;
  }
}

// The arguments of a run that uses `row` and, for an option that joins other runs, the
// `join`th of them, each with a value its option takes.
std::vector<std::string> use_of(const OptionRow& row, std::size_t join = 0) {
  static const std::map<std::string_view, std::string> kValues = {
      {"N", "2"}, {"SECONDS", "5"}, {"DATE", "2026-12-01"}, {"ADDRESS", "10.0.0.5"}};
  std::vector<std::string> args{std::string(row.name)};
  if (!row.argument.empty()) {
    const auto known = kValues.find(row.argument);
    args.push_back(known != kValues.end() ? known->second : "x" + std::string(row.name));
  }
  if (join < row.joins.size()) {
    const OptionRow* joined = find_option(row.joins[join]);
    if (joined == nullptr) return args;
    const auto more = use_of(*joined);
    args.insert(args.end(), more.begin(), more.end());
  }
  return args;
}

// The user documentation: README.md and every page under docs/.
std::string documentation() {
  namespace fs = std::filesystem;
  const fs::path root = VELMORA_SOURCE_DIR;
  std::vector<fs::path> pages{root / "README.md"};
  for (const auto& entry : fs::recursive_directory_iterator(root / "docs")) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  }
  std::string text;
  for (const fs::path& page : pages) {
    std::ifstream in(page);
    text += std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
  }
  return text;
}

// Whether `word` stands in `text` as a word of its own ("-s", not the end of "--jobs").
bool names(std::string_view text, std::string_view word) {
  const auto part_of_name = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const auto end = at + word.size();
    if ((at == 0 || !part_of_name(text[at - 1])) &&
        (end == text.size() || !part_of_name(text[end])))
      return true;
  }
  return false;
}

// Each option of the table is read into a field of its own, is listed by the help with the runs
// it joins as the parser takes them, names only options that exist, and the user documentation
// tells of it.
TEST(OptionTable, EveryOptionParsesAndIsInTheHelpAndTheDocs) {
  const std::string usage = usage_text();
  const std::string docs = documentation();
  for (const OptionRow& row : option_table()) {
    SCOPED_TRACE(std::string(row.name));
    for (const auto* list : {&row.joins, &row.conflicts, &row.admits, &row.several_with}) {
      for (const std::string_view name : *list) EXPECT_NE(find_option(name), nullptr) << name;
    }
    EXPECT_TRUE(names(docs, row.name)) << "not in README.md or docs/";

    // Help: the entry's names from column 2, and for an option that joins runs, which.
    std::string entry_names = "\n  " + std::string(row.name);
    if (!row.argument.empty()) entry_names += " " + std::string(row.argument);
    const auto at = usage.find(entry_names);
    ASSERT_NE(at, std::string::npos) << usage;
    std::string entry = usage.substr(at + 1, usage.find("\n  -", at + 1) - at - 1);
    std::replace(entry.begin(), entry.end(), '\n', ' ');
    for (const std::string_view join : row.joins) EXPECT_TRUE(names(entry, join)) << entry;

    // Every run the help says it joins takes it, and it changes what the line asks for.
    for (std::size_t join = 0; join < std::max<std::size_t>(row.joins.size(), 1); ++join) {
      const std::vector<std::string> args = use_of(row, join);
      const auto parsed = parse_command_line(args);
      ASSERT_TRUE(parsed) << ::testing::PrintToString(args) << ": " << parsed.error();
      const std::size_t own = row.argument.empty() ? 1 : 2;
      const auto without = parse_command_line(std::span(args).subspan(own));
      ASSERT_TRUE(without) << without.error();
      EXPECT_NE(*parsed, *without) << ::testing::PrintToString(args);
    }
    // Alone, an option that joins runs is refused, naming them.
    if (!row.joins.empty()) {
      const std::vector<std::string> alone(use_of(row, row.joins.size()));
      const auto refused = parse_command_line(alone);
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().find(": only for runs with "), std::string::npos)
          << refused.error();
    }
  }
}

TEST(Environment, SerialAndServerPort) {
  std::map<std::string, std::string> vars;
  const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(chosen_serial({}, env), std::nullopt);
  vars["ANDROID_SERIAL"] = "";
  EXPECT_EQ(chosen_serial({}, env), std::nullopt);
  vars["ANDROID_SERIAL"] = "FROM_ENV";
  EXPECT_EQ(chosen_serial({}, env), "FROM_ENV");
  EXPECT_EQ(chosen_serial({.serial = "FROM_ARG"}, env), "FROM_ARG");

  EXPECT_EQ(server_port_problem(env), std::nullopt);
  for (const char* fine : {"", "1", "5037", "65535"}) {
    vars["ANDROID_ADB_SERVER_PORT"] = fine;
    EXPECT_EQ(server_port_problem(env), std::nullopt) << fine;
  }
  for (const char* bad : {"abc", "0", "99999", "65536", "+5037", " 5037", "-1"}) {
    vars["ANDROID_ADB_SERVER_PORT"] = bad;
    EXPECT_EQ(server_port_problem(env), std::string("ANDROID_ADB_SERVER_PORT ") + bad +
                                            ": not a port number from 1 to 65535");
  }
}

// ANDROID_SERIAL is refused by the runs that take every display, exactly like -s; an empty one
// counts as unset, and the one-display runs keep using it.
TEST(Environment, SerialVariableIsRefusedWithAllAndWatch) {
  struct Case {
    const char* name;
    CommandLine line;
    std::optional<std::string> serial;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"one display", {}, "S1", std::nullopt},
      {"unattended", {.answers_path = "a"}, "S1", std::nullopt},
      {"all without it", {.answers_path = "a", .all = true}, std::nullopt, std::nullopt},
      {"all with it empty", {.answers_path = "a", .all = true}, "", std::nullopt},
      {"all",
       {.answers_path = "a", .all = true},
       "S1",
       "ANDROID_SERIAL S1: selects one device and cannot be combined with --all; unset it for "
       "this run"},
      {"watch",
       {.answers_path = "a", .watch = true},
       "S1",
       "ANDROID_SERIAL S1: selects one device and cannot be combined with --watch; unset it for "
       "this run"},
  };
  for (const auto& c : cases) {
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "ANDROID_SERIAL") return c.serial;
      return std::nullopt;
    };
    EXPECT_EQ(several_display_serial_problem(c.line, env), c.problem) << c.name;
  }
}

}  // namespace
}  // namespace velmora::args

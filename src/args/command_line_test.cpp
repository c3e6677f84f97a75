#include "args/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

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
      {{"--bogus"}, "unknown option: --bogus"},
      {{"--Beta"}, "unknown option: --Beta"},
      {{"--beta=yes"}, "unknown option: --beta=yes"},
      {{"-sVLM01"}, "unknown option: -sVLM01"},
      {{"install"}, "unexpected argument: install"},
      {{"--answers"}, "option --answers needs a value"},
      {{"--all"}, "option --all is only for runs with --answers or --update"},
      {{"--watch", "--jobs", "2"}, "option --watch is only for runs with --answers or --update"},
      {{"--answers", "a", "--all", "--watch"}, "options --all and --watch cannot be combined"},
      {{"--answers", "a", "--jobs", "2"}, "option --jobs is only for runs with --all or --watch"},
      {{"--answers", "a", "--all", "--jobs", "0"},
       "option --jobs needs a number from 1 to 64, not 0"},
      {{"--answers", "a", "--all", "--jobs", "65"},
       "option --jobs needs a number from 1 to 64, not 65"},
      {{"--answers", "a", "--watch", "-s", "VLM01"},
       "option -s selects one device and cannot be combined with --watch"},
      {{"--answers", "a", "--all=yes"}, "unknown option: --all=yes"},
      {{"-s"}, "option -s needs a value"},
      {{"--record="}, "option --record needs a value that is not empty"},
      {{"-s", "a", "-s", "b"}, "option -s given twice"},
      {{"--answers", "a", "--wait", "-1"},
       "option --wait needs whole seconds from 0 to 86400, not -1"},
      {{"--answers", "a", "--wait", "86401"},
       "option --wait needs whole seconds from 0 to 86400, not 86401"},
      {{"--answers", "a", "--wait", "+2"},
       "option --wait needs whole seconds from 0 to 86400, not +2"},
      {{"--answers", "a", "--wait", "2s"},
       "option --wait needs whole seconds from 0 to 86400, not 2s"},
      {{"--wait", "2"}, "option --wait is only for runs with --answers or --update"},
      // Maintenance runs and displays on the network.
      {{"--update", "--answers", "a"},
       "options --update and --answers cannot be combined: a maintenance run asks nothing"},
      {{"--connect"}, "option --connect needs a value"},
      {{"--connect", "fd00::7"},
       "option --connect: not a display address (HOST[:PORT]): \"fd00::7\": an IPv6 address "
       "goes in brackets, for example [fd00::7]:5555"},
      {{"--connect=10.0.0.5:0"},
       "option --connect: not a display address (HOST[:PORT]): \"10.0.0.5:0\": the port is a "
       "number from 1 to 65535"},
      {{"--update", "--all", "--connect", "10.0.0.5", "--connect", "10.0.0.5:5555"},
       "option --connect: 10.0.0.5:5555 given twice"},
      {{"--connect", "10.0.0.5", "--connect", "10.0.0.6"},
       "several --connect addresses are only for runs with --all or --watch"},
      {{"--update", "--connect", "10.0.0.5", "-s", "VLM01"},
       "options -s and --connect cannot be combined: the connected display is the device"},
      {{"--update", "--connect-file", "lobby.txt"},
       "option --connect-file is only for runs with --all or --watch"},
      {{"--update", "--watch", "--connect-file", "a", "--connect-file", "b"},
       "option --connect-file given twice"},
      {{"--update=yes"}, "unknown option: --update=yes"},
      // Package folders.
      {{"--packages"}, "option --packages needs a value"},
      {{"--packages", "a", "--packages", "b"}, "option --packages given twice"},
      {{"--save-packages", "pk", "--packages", "pk"},
       "option --save-packages cannot be combined with --packages"},
      {{"--save-packages", "pk", "-s", "VLM01"},
       "option --save-packages cannot be combined with -s"},
      {{"--answers", "a", "--save-packages", "pk"},
       "option --save-packages cannot be combined with --answers"},
      {{"--update", "--save-packages", "pk"},
       "option --save-packages cannot be combined with --update"},
      // Reports.
      {{"--report"}, "option --report needs a value"},
      {{"--report", "a", "--report=a"}, "option --report: a given twice"},
      {{"--report", "a", "--record", "b"}, "option --report cannot be combined with --record"},
      {{"--report", "a", "--beta"}, "option --report cannot be combined with --beta"},
      {{"--save-packages", "pk", "--report", "a"},
       "option --report cannot be combined with --save-packages"},
      {{"--report", "a", "--update", "--all"}, "option --report cannot be combined with --all"},
      {{"--html", "r.html"}, "option --html is only for --report"},
      {{"--answers", "x", "--junit", "r.xml"}, "option --junit is only for --report"},
      {{"--since", "2026-12-01"}, "option --since is only for --report"},
      {{"--report", "a", "--csv", "r", "--csv", "s"}, "option --csv given twice"},
      {{"--report", "a", "--report", "b", "--csv", "b"}, "option --csv: b is read by --report"},
      {{"--report", "a", "--html", "r", "--junit", "r"},
       "options --html and --junit name the same file: r"},
      {{"--report", "a", "--since", "2026-02-30"},
       "option --since needs a date as YYYY-MM-DD (UTC), not 2026-02-30"},
      {{"--report", "a", "--since", "1969-12-31"},
       "option --since needs a date as YYYY-MM-DD (UTC), not 1969-12-31"},
      {{"--report", "a", "--since=2026-1-01"},
       "option --since needs a date as YYYY-MM-DD (UTC), not 2026-1-01"},
      {{"--report", "a", "--since", "2026-12-01T00:00:00Z"},
       "option --since needs a date as YYYY-MM-DD (UTC), not 2026-12-01T00:00:00Z"},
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
                 std::string(20, ' ') + "5555 when left out, IPv6 in brackets); repeatable with\n" +
                 std::string(20, ' ') +
                 "--all or --watch, which retries the addresses every 10 s\n"),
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
    EXPECT_EQ(server_port_problem(env),
              std::string("ANDROID_ADB_SERVER_PORT: not a port number from 1 to 65535: ") + bad);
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
       "ANDROID_SERIAL selects one device and cannot be combined with --all; unset it for this "
       "run"},
      {"watch",
       {.answers_path = "a", .watch = true},
       "S1",
       "ANDROID_SERIAL selects one device and cannot be combined with --watch; unset it for this "
       "run"},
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

#include "args/option_table.h"

#include "args/network_address.h"
#include "args/utc_day.h"
#include "platform/text.h"

namespace velmora::args {
namespace {

using Problem = std::optional<std::string>;

template <auto kField>
Problem set_switch(CommandLine& line, std::string_view /*value*/) {
  line.*kField = true;
  return std::nullopt;
}

template <auto kField>
Problem set_text(CommandLine& line, std::string_view value) {
  line.*kField = std::string(value);
  return std::nullopt;
}

// A repeatable option's values in the order given, each once.
template <auto kField>
Problem add_text(CommandLine& line, std::string_view value) {
  for (const std::string& given : line.*kField) {
    if (given == value) return "given twice";
  }
  (line.*kField).emplace_back(value);
  return std::nullopt;
}

// Decimal digits only: no sign, no unit, nothing after them.
template <auto kField, unsigned kLeast, unsigned kMost>
Problem set_number(CommandLine& line, std::string_view value) {
  const auto number =
      value.starts_with('+') ? std::nullopt : platform::parse_unsigned(value, kMost);
  if (!number || *number < kLeast) {
    return "needs a whole number from " + std::to_string(kLeast) + " to " + std::to_string(kMost);
  }
  line.*kField = static_cast<unsigned>(*number);
  return std::nullopt;
}

Problem set_since(CommandLine& line, std::string_view value) {
  if (!utc_day_start(value)) return "needs a date as YYYY-MM-DD (UTC)";
  line.since = std::string(value);
  return std::nullopt;
}

Problem add_address(CommandLine& line, std::string_view value) {
  auto address = parse_network_address(value);
  if (!address) return address.error();
  for (const NetworkAddress& given : line.connect) {
    if (given == *address) return "given twice";
  }
  line.connect.push_back(std::move(*address));
  return std::nullopt;
}

using L = CommandLine;

// The runs the options that need one join.
constexpr std::string_view kAnswers = "--answers";
constexpr std::string_view kUpdate = "--update";
constexpr std::string_view kAll = "--all";
constexpr std::string_view kWatch = "--watch";
constexpr std::string_view kReport = "--report";

const std::vector<OptionRow> kRows = {
    {.name = kAnswers,
     .argument = "FILE",
     .store = set_text<&L::answers_path>,
     .help = "answer the questions from FILE (JSON) and ask nothing",
     .file = FileUse::Reads},
    {.name = "--wait",
     .argument = "SECONDS",
     .store = set_number<&L::wait_seconds, 0, kMaxWaitSeconds>,
     .help = "wait up to SECONDS for a device (default 0: look once)",
     .joins = {kAnswers, kUpdate}},
    {.name = "--record",
     .argument = "FILE",
     .store = set_text<&L::record_path>,
     .help = "append the install record to FILE instead of the per-user default"},
    {.name = "-s",
     .argument = "SERIAL",
     .store = set_text<&L::serial>,
     .help = "use the connected device with this serial",
     .conflicts = {kAll, kWatch},
     .why = "it selects one device"},
    {.name = kAll,
     .argument = "",
     .store = set_switch<&L::all>,
     .help = "work on every connected display at once",
     .joins = {kAnswers, kUpdate}},
    {.name = kWatch,
     .argument = "",
     .store = set_switch<&L::watch>,
     .help = "work on each display as it is plugged in, until Ctrl-C",
     .joins = {kAnswers, kUpdate},
     .conflicts = {kAll}},
    {.name = "--jobs",
     .argument = "N",
     .store = set_number<&L::jobs, 1, kMaxJobs>,
     .help = "at most N displays at once (default: all)",
     .joins = {kAll, kWatch}},
    {.name = "--connect",
     .argument = "ADDRESS",
     .store = add_address,
     .help = "reach the display at HOST[:PORT] over the network (port 5555 when left out, IPv6 "
             "in brackets); --all and --watch retry it every 10 s",
     .conflicts = {"-s"},
     .why = "the connected display is the device",
     .repeatable = true,
     .several_with = {kAll, kWatch}},
    {.name = "--connect-file",
     .argument = "FILE",
     .store = set_text<&L::connect_file>,
     .help = "--connect for every address in FILE (one a line, # comments)",
     .joins = {kAll, kWatch},
     .file = FileUse::Reads},
    {.name = "--serve",
     .argument = "[ADDRESS:]PORT",
     .store = set_text<&L::serve>,
     .help = "serve the station read-only at http://ADDRESS:PORT/ while it runs (ADDRESS "
             "127.0.0.1 when left out; any other needs VELMORA_SERVE_TOKEN)",
     .joins = {kAll, kWatch}},
    {.name = kUpdate,
     .argument = "",
     .store = set_switch<&L::update>,
     .help = "maintenance run on provisioned displays: WebView and app updates, permissions, "
             "app start; no questions, settings left alone",
     .conflicts = {kAnswers},
     .why = "a maintenance run asks nothing"},
    {.name = "--beta",
     .argument = "",
     .store = set_switch<&L::beta>,
     .help = "install the beta app (with --save-packages: save its files too)"},
    {.name = "--packages",
     .argument = "DIR",
     .store = set_text<&L::packages_path>,
     .help = "take manifests and packages from DIR, never the package server"},
    // Saving needs no device and installs nothing: only the beta switch means anything.
    {.name = "--save-packages",
     .argument = "DIR",
     .store = set_text<&L::save_packages_path>,
     .help = "save what an installation may need into DIR, for sites without internet",
     .exclusive = true,
     .admits = {"--beta"}},
    // A report reads record files and writes its own: nothing else means anything with it.
    {.name = kReport,
     .argument = "RECORD",
     .store = add_text<&L::report_paths>,
     .help = "summarize install record files, with no device",
     .exclusive = true,
     .repeatable = true,
     .file = FileUse::Reads},
    {.name = "--html",
     .argument = "FILE",
     .store = set_text<&L::html_path>,
     .help = "the report as one HTML page",
     .joins = {kReport},
     .file = FileUse::Writes},
    {.name = "--csv",
     .argument = "FILE",
     .store = set_text<&L::csv_path>,
     .help = "one CSV row per record line",
     .joins = {kReport},
     .file = FileUse::Writes},
    {.name = "--junit",
     .argument = "FILE",
     .store = set_text<&L::junit_path>,
     .help = "JUnit XML, a suite per station and day",
     .joins = {kReport},
     .file = FileUse::Writes},
    {.name = "--since",
     .argument = "DATE",
     .store = set_since,
     .help = "lines from DATE (YYYY-MM-DD, UTC) on",
     .joins = {kReport}},
    {.name = "--help",
     .argument = "",
     .store = set_switch<&L::help>,
     .help = "show this help and exit",
     .wins = true,
     .alias = "-h"},
    {.name = "--version",
     .argument = "",
     .store = set_switch<&L::version>,
     .help = "show the version and exit",
     .wins = true},
};

}  // namespace

std::span<const OptionRow> option_table() {
  return kRows;
}

const OptionRow* find_option(std::string_view name) {
  for (const OptionRow& row : kRows) {
    if (row.name == name || (!row.alias.empty() && row.alias == name)) return &row;
  }
  return nullptr;
}

}  // namespace velmora::args

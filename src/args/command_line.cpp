#include "args/command_line.h"

#include <chrono>
#include <iterator>
#include <string_view>
#include <utility>

#include "adb/device_handle.h"
#include "platform/text.h"

namespace velmora::args {
namespace {

using Failure = tl::unexpected<std::string>;

struct OptionLine {
  const char* names;
  const char* text;
};

constexpr OptionLine kOptions[] = {
    {"--answers FILE", "answer the questions from FILE (JSON) and ask nothing"},
    {"--wait SECONDS", "with --answers: wait up to SECONDS for a device (default 0: look once)"},
    {"--record FILE", "append the install record to FILE instead of the per-user default"},
    {"-s SERIAL", "use the connected device with this serial"},
    {"--all", "with --answers: install on every connected display at once"},
    {"--watch", "with --answers: install on each display as it is plugged in, until Ctrl-C"},
    {"--jobs N", "with --all or --watch: at most N installations at once (default: all)"},
    {"--connect ADDRESS",
     "reach the display at HOST[:PORT] over the network (port 5555 when left out, IPv6 in "
     "brackets); repeatable with --all or --watch, which retries the addresses every 10 s"},
    {"--connect-file FILE",
     "with --all or --watch: --connect for every address in FILE (one a line, # comments)"},
    {"--update",
     "maintenance run on provisioned displays: WebView and app updates, permissions, app start; "
     "no questions, settings left alone"},
    {"--beta", "install the beta app (with --save-packages: save its files too)"},
    {"--packages DIR", "take manifests and packages from DIR, never the package server"},
    {"--save-packages DIR",
     "save what an installation may need into DIR, for sites without internet"},
    {"--report RECORD", "summarize install record files (repeatable); no device"},
    {"--html FILE", "with --report: the report as one HTML page"},
    {"--csv FILE", "with --report: one CSV row per record line"},
    {"--junit FILE", "with --report: JUnit XML, a suite per station and day"},
    {"--since DATE", "with --report: lines from DATE (YYYY-MM-DD, UTC) on"},
    {"--help", "show this help and exit"},
    {"--version", "show the version and exit"},
};

constexpr OptionLine kEnvironment[] = {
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

bool takes_value(std::string_view name) {
  return name == "--answers" || name == "--wait" || name == "--record" || name == "-s" ||
         name == "--jobs" || name == "--connect" || name == "--connect-file" ||
         name == "--packages" || name == "--save-packages" || name == "--report" ||
         name == "--html" || name == "--csv" || name == "--junit" || name == "--since";
}

bool is_flag(std::string_view name) {
  return name == "--beta" || name == "--help" || name == "-h" || name == "--version" ||
         name == "--all" || name == "--watch" || name == "--update";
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

// The options that may join --report, by name.
struct ReportOutput {
  const char* name;
  const std::optional<std::string>* path;
};

// Nullopt when the report options are given as the report mode allows; else the message.
std::optional<std::string> report_problem(const CommandLine& line) {
  const ReportOutput outputs[] = {
      {"--html", &line.html_path}, {"--csv", &line.csv_path}, {"--junit", &line.junit_path}};
  if (line.report_paths.empty()) {
    for (const auto& [name, path] : outputs) {
      if (path->has_value()) return std::string("option ") + name + " is only for --report";
    }
    if (line.since) return std::string("option --since is only for --report");
    return std::nullopt;
  }
  // A report reads record files and writes its own: nothing else means anything with it.
  const std::pair<bool, const char*> others[] = {
      {line.beta, "--beta"},
      {line.packages_path.has_value(), "--packages"},
      {line.save_packages_path.has_value(), "--save-packages"},
      {line.answers_path.has_value(), "--answers"},
      {line.serial.has_value(), "-s"},
      {line.wait_seconds.has_value(), "--wait"},
      {line.record_path.has_value(), "--record"},
      {line.all, "--all"},
      {line.watch, "--watch"},
      {line.jobs.has_value(), "--jobs"},
      {line.update, "--update"},
      {!line.connect.empty(), "--connect"},
      {line.connect_file.has_value(), "--connect-file"}};
  for (const auto& [given, name] : others) {
    if (given) return std::string("option --report cannot be combined with ") + name;
  }
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    const auto& [name, path] = outputs[i];
    if (!path->has_value()) continue;
    for (const std::string& read : line.report_paths) {
      // Writing it would replace a record the report reads.
      if (**path == read)
        return std::string("option ") + name + ": " + read + " is read by --report";
    }
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      if (outputs[j].path->has_value() && **outputs[j].path == **path) {
        return std::string("options ") + name + " and " + outputs[j].name +
               " name the same file: " + **path;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> utc_day_start(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  const auto part = [&](std::size_t at, std::size_t size) -> std::optional<std::uint64_t> {
    const std::string_view digits = date.substr(at, size);
    if (digits.front() == '+') return std::nullopt;
    return platform::parse_unsigned(digits, 9999);
  };
  const auto year = part(0, 4);
  const auto month = part(5, 2);
  const auto day = part(8, 2);
  if (!year || !month || !day || *year < 1970) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*year)),
                                        std::chrono::month(static_cast<unsigned>(*month)),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  if (!ymd.ok()) return std::nullopt;
  const auto days = std::chrono::sys_days(ymd).time_since_epoch().count();
  return static_cast<std::uint64_t>(days) * 86400;
}

tl::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") line.help = true;
    if (arg == "--version") line.version = true;
  }
  if (line.help || line.version) return line;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const Split part = split(arg);
    if (is_flag(part.name) && !part.inline_value) {
      // --help and --version have returned already.
      if (part.name == "--all") {
        line.all = true;
      } else if (part.name == "--watch") {
        line.watch = true;
      } else if (part.name == "--update") {
        line.update = true;
      } else {
        line.beta = true;
      }
      continue;
    }
    if (!takes_value(part.name)) {
      if (arg.starts_with("-") && arg != "-") return Failure("unknown option: " + arg);
      return Failure("unexpected argument: " + arg);
    }
    const std::string name(part.name);
    std::string value;
    if (part.inline_value) {
      value = std::string(*part.inline_value);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return Failure("option " + name + " needs a value");
    }
    if (value.empty()) return Failure("option " + name + " needs a value that is not empty");

    auto duplicate = [&](bool given) { return given ? "option " + name + " given twice" : ""; };
    if (name == "-s") {
      if (auto text = duplicate(line.serial.has_value()); !text.empty()) return Failure(text);
      line.serial = value;
    } else if (name == "--answers") {
      if (auto text = duplicate(line.answers_path.has_value()); !text.empty()) return Failure(text);
      line.answers_path = value;
    } else if (name == "--jobs") {
      if (auto text = duplicate(line.jobs.has_value()); !text.empty()) return Failure(text);
      const auto jobs =
          value.front() == '+' ? std::nullopt : platform::parse_unsigned(value, kMaxJobs);
      if (!jobs || *jobs == 0) {
        return Failure("option --jobs needs a number from 1 to " + std::to_string(kMaxJobs) +
                       ", not " + value);
      }
      line.jobs = static_cast<unsigned>(*jobs);
    } else if (name == "--connect") {
      auto address = parse_network_address(value);
      if (!address) return Failure("option --connect: " + address.error());
      for (const NetworkAddress& given : line.connect) {
        if (given == *address) return Failure("option --connect: " + given.text() + " given twice");
      }
      line.connect.push_back(std::move(*address));
    } else if (name == "--connect-file") {
      if (auto text = duplicate(line.connect_file.has_value()); !text.empty()) return Failure(text);
      line.connect_file = value;
    } else if (name == "--packages") {
      if (auto text = duplicate(line.packages_path.has_value()); !text.empty())
        return Failure(text);
      line.packages_path = value;
    } else if (name == "--save-packages") {
      if (auto text = duplicate(line.save_packages_path.has_value()); !text.empty()) {
        return Failure(text);
      }
      line.save_packages_path = value;
    } else if (name == "--report") {
      for (const std::string& given : line.report_paths) {
        if (given == value) return Failure("option --report: " + value + " given twice");
      }
      line.report_paths.push_back(value);
    } else if (name == "--html" || name == "--csv" || name == "--junit") {
      std::optional<std::string>& path = name == "--html"  ? line.html_path
                                         : name == "--csv" ? line.csv_path
                                                           : line.junit_path;
      if (auto text = duplicate(path.has_value()); !text.empty()) return Failure(text);
      path = value;
    } else if (name == "--since") {
      if (auto text = duplicate(line.since.has_value()); !text.empty()) return Failure(text);
      if (!utc_day_start(value)) {
        return Failure("option --since needs a date as YYYY-MM-DD (UTC), not " + value);
      }
      line.since = value;
    } else if (name == "--record") {
      if (auto text = duplicate(line.record_path.has_value()); !text.empty()) return Failure(text);
      line.record_path = value;
    } else {
      if (auto text = duplicate(line.wait_seconds.has_value()); !text.empty()) return Failure(text);
      const auto seconds =
          value.front() == '+' ? std::nullopt : platform::parse_unsigned(value, kMaxWaitSeconds);
      if (!seconds) {
        return Failure("option --wait needs whole seconds from 0 to " +
                       std::to_string(kMaxWaitSeconds) + ", not " + value);
      }
      line.wait_seconds = static_cast<unsigned>(*seconds);
    }
  }
  if (auto problem = report_problem(line)) return Failure(*problem);
  if (line.save_packages_path) {
    // Saving needs no device and installs nothing: only the beta switch means anything.
    const std::pair<bool, const char*> others[] = {
        {line.packages_path.has_value(), "--packages"},
        {line.answers_path.has_value(), "--answers"},
        {line.serial.has_value(), "-s"},
        {line.wait_seconds.has_value(), "--wait"},
        {line.record_path.has_value(), "--record"},
        {line.all, "--all"},
        {line.watch, "--watch"},
        {line.jobs.has_value(), "--jobs"},
        {line.update, "--update"},
        {!line.connect.empty(), "--connect"},
        {line.connect_file.has_value(), "--connect-file"}};
    for (const auto& [given, name] : others) {
      if (given) {
        return Failure(std::string("option --save-packages cannot be combined with ") + name);
      }
    }
  }
  // Runs without questions: with answers, or a maintenance run, which needs none.
  const bool unattended = line.answers_path || line.update;
  if (line.update && line.answers_path) {
    return Failure(
        "options --update and --answers cannot be combined: a maintenance run asks nothing");
  }
  if (line.wait_seconds && !unattended) {
    return Failure("option --wait is only for runs with --answers or --update");
  }
  if ((line.all || line.watch) && !unattended) {
    return Failure(std::string("option ") + (line.all ? "--all" : "--watch") +
                   " is only for runs with --answers or --update");
  }
  if (line.all && line.watch) return Failure("options --all and --watch cannot be combined");
  const bool several = line.all || line.watch;
  if (line.jobs && !several) {
    return Failure("option --jobs is only for runs with --all or --watch");
  }
  if (line.serial && several) {
    return Failure(std::string("option -s selects one device and cannot be combined with ") +
                   (line.all ? "--all" : "--watch"));
  }
  if (line.serial && !line.connect.empty()) {
    return Failure(
        "options -s and --connect cannot be combined: the connected display is the "
        "device");
  }
  if (line.connect.size() > 1 && !several) {
    return Failure("several --connect addresses are only for runs with --all or --watch");
  }
  if (line.connect_file && !several) {
    return Failure("option --connect-file is only for runs with --all or --watch");
  }
  return line;
}

std::string usage_text() {
  std::string text = "Usage: velmora-installer [options]\n\nOptions:\n";
  for (const auto& option : kOptions) text += usage_entry(option.names, option.text, kOptionColumn);
  text += "\nEnvironment:\n";
  for (const auto& variable : kEnvironment) {
    text += usage_entry(variable.names, variable.text, kVariableColumn);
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
  return std::string("ANDROID_SERIAL selects one device and cannot be combined with ") +
         (line.all ? "--all" : "--watch") + "; unset it for this run";
}

std::optional<std::string> server_port_problem(const EnvLookup& env) {
  const auto text = env("ANDROID_ADB_SERVER_PORT");
  if (!text || text->empty() || adb::parse_port(*text)) return std::nullopt;
  return "ANDROID_ADB_SERVER_PORT: not a port number from 1 to 65535: " + *text;
}

}  // namespace velmora::args

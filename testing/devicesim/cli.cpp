/*
 * Turns the simulator's argument list into CliOptions in two passes. The first loads the scenario;
 * the second walks the arguments in order and looks valued flags up in a table of handlers that
 * write by reference into that scenario. Device flags reach the front device through first_device
 * and link flags go through first_link; both create what is missing, so the flags also work
 * without a scenario file. Two effects wait until the walk is over: --no-device empties the device
 * list, then the extra devices are appended. The first bad argument ends parsing with a message in
 * place of the options.
 */
#include "devicesim/cli.h"

#include <charconv>
#include <functional>
#include <map>

namespace devicesim {
namespace {

// Succeeds when the whole text is one number that fits Int. Empty text, a leading "+" or space,
// and trailing characters fail. On failure out may still have changed: "80a" stores 80 and returns
// false, so callers must not use it then.
template <typename Int>
bool parse_number(const std::string& text, Int& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

// Creates a default device when the list is empty. The reference is into the vector, so it must
// not be kept across an insertion or a clear.
DeviceSpec& first_device(Scenario& s) {
  if (s.devices.empty()) s.devices.emplace_back();
  return s.devices.front();
}

// Calling this is what turns the link model on: an absent link is filled with LinkSpec's defaults,
// and the caller then changes one field of it.
LinkSpec& first_link(Scenario& s) {
  std::optional<LinkSpec>& link = first_device(s).link;
  if (!link) link.emplace();
  return *link;
}

}  // namespace

// The flags and the defaults quoted here are plain text, not derived from the handler table in
// parse_cli, so a change to a flag has to be made in both places.
std::string cli_help() {
  return R"(Usage: velmora-devicesim --adb-server-port PORT [--scenario FILE] [FLAGS...]
       velmora-devicesim --device-port PORT [--scenario FILE] [FLAGS...]

A simulated e-paper display behind a simulated local ADB server, for trying the installer
without hardware. Listens on 127.0.0.1:PORT (0 picks a free port), prints "port=NNNN" on
standard output once it accepts connections, and runs until interrupted (Ctrl+C, SIGTERM).
Point a client at it with ADB_SERVER_PORT or "adb -P PORT".

With --device-port the first device instead speaks the device side of the ADB transport, for a
real ADB server to attach with "adb connect 127.0.0.1:PORT"; it prints "device_port=NNNN".
Both front ends may run at once.

Front end and state:
  --adb-server-port PORT   serve the ADB host protocol on 127.0.0.1:PORT
  --device-port PORT       serve the first device's ADB transport on 127.0.0.1:PORT
  --count-only             (with --device-port) count pushed files and streamed packages and
                           drop them; every push and streamed install succeeds (benchmarks)
  --scenario FILE          start from a scenario file (JSON; see README); flags below apply after it
  --state-out FILE         on exit, write the devices' final state as JSON to FILE
  -h, --help               show this text

First device (created when the scenario has none):
  --serial TEXT            ro.serialno and the serial the server lists
  --brand TEXT             ro.product.brand
  --model TEXT             ro.product.model
  --android TEXT           ro.build.version.release (11 and 12 change tool wordings)
  --state WORD             state in the device list: device, unauthorized, offline
  --features LIST          features reported after transport selection (default shell_v2,cmd,stat_v2)
  --package NAME=VERSION   install a package with this versionName (repeatable)
  --owner COMPONENT        device owner, e.g. io.velmora.epaper/.DeviceOwnerReceiver
  --owner-wording WORD     "classic" or "newer" refusal text when an owner is already set
  --accounts N             accounts on the device (device owner is then refused)
  --users N                users on the device
  --clock SECONDS          device clock, seconds since 1970
  --refuse-date            "date @N" is refused (Operation not permitted)
  --refuse-setprop NAME    setprop NAME is refused (repeatable)

Link model of the first device (any of these turns it on):
  --link-rate BYTES        bytes per second for pushes and streamed installs (default 35000000)
  --bus NAME               share the rate with every device of this process on bus NAME
  --install-ms-per-mib MS  the display takes MS milliseconds to install each MiB of a package

Other devices and faults:
  --no-device              list no device at all
  --extra-device SERIAL[:STATE]  list another device (repeatable)
  --fail REQUEST[=MESSAGE] answer FAIL (default message "closed") to requests starting with REQUEST
  --drop REQUEST=N         close the connection after N bytes of the answer to REQUEST
  --bad-shell-channel      version-2 shells send a packet with the unknown id 7
  --sync-fail MESSAGE      every file transfer ends with FAIL MESSAGE
  --install-reply TEXT     the streamed install answers TEXT (e.g. "Failure [X]")
)";
}

tl::expected<CliOptions, std::string> parse_cli(const std::vector<std::string>& args) {
  CliOptions options;
  // The scenario file comes first, whatever its position, so that flags always win.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--scenario") continue;
    if (i + 1 >= args.size()) return tl::unexpected(std::string("--scenario needs a file"));
    auto scenario = load_scenario_file(args[i + 1]);
    if (!scenario) return tl::unexpected(scenario.error());
    // Replaces the whole scenario, so when --scenario is given twice the later file wins and
    // nothing of the earlier one is merged in.
    options.scenario = std::move(*scenario);
  }
  Scenario& s = options.scenario;
  bool no_device = false;
  // Kept apart from s.devices during the walk, because first_device would otherwise take an extra
  // device for the first one when the scenario has none.
  std::vector<DeviceSpec> extra;

  using Handler = std::function<std::optional<std::string>(const std::string&)>;
  // Builds a handler that parses into target and returns an error text or nullopt. It holds target
  // by reference, so target must outlive the handler.
  auto number = [](auto& target, const char* flag) {
    return [&target, flag](const std::string& v) -> std::optional<std::string> {
      if (!parse_number(v, target)) return std::string(flag) + " needs a whole number";
      return std::nullopt;
    };
  };
  // Builds a handler that stores its value unchecked in one string field of the first device. The
  // member pointer is captured by copy because the parameter is gone once text returns.
  auto text = [&](auto member) {
    return [&s, member](const std::string& v) -> std::optional<std::string> {
      first_device(s).*member = v;
      return std::nullopt;
    };
  };
  // Plain integers for parse_number to write into; the results are then copied to the options or
  // the device, some of whose fields are optional.
  std::int64_t clock = 0;
  int accounts = 0, users = 1;
  std::uint16_t port = 0;
  // Flags that take a value, each with a handler that returns an error text, or nullopt on
  // success. The handlers refer to locals of this call, so the table must not outlive it. Flags
  // without a value are handled in the loop below.
  const std::map<std::string, Handler> valued = {
      {"--adb-server-port",
       [&](const std::string& v) -> std::optional<std::string> {
         // The 16-bit type does the range check: "65536" does not fit and is refused, while "0"
         // passes.
         if (!parse_number(v, port)) return "--adb-server-port needs a port number (0 to 65535)";
         options.adb_server_port = port;
         return std::nullopt;
       }},
      {"--device-port",
       [&](const std::string& v) -> std::optional<std::string> {
         std::uint16_t device_port = 0;
         if (!parse_number(v, device_port)) return "--device-port needs a port number (0 to 65535)";
         options.device_port = device_port;
         return std::nullopt;
       }},
      {"--scenario", [](const std::string&) { return std::optional<std::string>(); }},
      {"--state-out",
       [&](const std::string& v) {
         options.state_out = v;
         return std::optional<std::string>();
       }},
      {"--serial", text(&DeviceSpec::serial)},
      {"--brand", text(&DeviceSpec::brand)},
      {"--model", text(&DeviceSpec::model)},
      {"--android", text(&DeviceSpec::android)},
      {"--state", text(&DeviceSpec::state)},
      {"--features", text(&DeviceSpec::features)},
      {"--package",
       [&](const std::string& v) -> std::optional<std::string> {
         const auto eq = v.find('=');
         // The first "=" separates, so "a=1=2" is package "a" with version "1=2". An empty name is
         // refused, an empty version is not.
         if (eq == std::string::npos || eq == 0) return "--package needs NAME=VERSION";
         auto& packages = first_device(s).packages;
         PackageSpec p;
         p.name = v.substr(0, eq);
         p.version_name = v.substr(eq + 1);
         // A package of the same name is removed first, with all its other fields, so the flag
         // replaces a scenario's entry and the last of several flags wins.
         std::erase_if(packages, [&](const PackageSpec& q) { return q.name == p.name; });
         packages.push_back(p);
         return std::nullopt;
       }},
      {"--owner",
       [&](const std::string& v) -> std::optional<std::string> {
         // Just the slash is checked here; make_state later splits the text and expands a class
         // that starts with a dot.
         if (v.find('/') == std::string::npos) return "--owner needs PACKAGE/CLASS";
         first_device(s).device_owner = v;
         return std::nullopt;
       }},
      {"--owner-wording",
       [&](const std::string& v) -> std::optional<std::string> {
         if (v == "classic")
           first_device(s).owner_wording = OwnerWording::Classic;
         else if (v == "newer")
           first_device(s).owner_wording = OwnerWording::Newer;
         else
           return "--owner-wording is \"classic\" or \"newer\"";
         return std::nullopt;
       }},
      {"--accounts",
       [&](const std::string& v) -> std::optional<std::string> {
         if (auto e = number(accounts, "--accounts")(v)) return e;
         first_device(s).accounts = accounts;
         return std::nullopt;
       }},
      {"--users",
       [&](const std::string& v) -> std::optional<std::string> {
         if (auto e = number(users, "--users")(v)) return e;
         first_device(s).users = users;
         return std::nullopt;
       }},
      {"--clock",
       [&](const std::string& v) -> std::optional<std::string> {
         if (auto e = number(clock, "--clock")(v)) return e;
         first_device(s).clock = clock;
         return std::nullopt;
       }},
      {"--link-rate",
       [&](const std::string& v) -> std::optional<std::string> {
         LinkSpec& link = first_link(s);
         // Zero parses as a number, so it needs its own test to be refused.
         if (!parse_number(v, link.bytes_per_second) || link.bytes_per_second == 0)
           return "--link-rate needs a byte rate above 0";
         return std::nullopt;
       }},
      {"--bus",
       [&](const std::string& v) {
         first_link(s).bus = v;
         return std::optional<std::string>();
       }},
      {"--install-ms-per-mib",
       [&](const std::string& v) -> std::optional<std::string> {
         if (!parse_number(v, first_link(s).install_ms_per_mib))
           return "--install-ms-per-mib needs a whole number";
         return std::nullopt;
       }},
      {"--refuse-setprop",
       [&](const std::string& v) {
         first_device(s).refused_properties.push_back(v);
         return std::optional<std::string>();
       }},
      {"--extra-device",
       [&](const std::string& v) {
         DeviceSpec d;
         // The last colon separates, so "a:b:offline" is serial "a:b" in state "offline". Without
         // a colon the state keeps DeviceSpec's default.
         const auto colon = v.rfind(':');
         d.serial = colon == std::string::npos ? v : v.substr(0, colon);
         if (colon != std::string::npos) d.state = v.substr(colon + 1);
         extra.push_back(d);
         return std::optional<std::string>();
       }},
      {"--fail",
       [&](const std::string& v) {
         FailRule rule;
         const auto eq = v.find('=');
         // Without "=" eq is npos, so substr takes the whole value as the request and the rule
         // keeps its default message. Otherwise the first "=" separates, and the message may
         // contain more of them.
         rule.request = v.substr(0, eq);
         if (eq != std::string::npos) rule.message = v.substr(eq + 1);
         s.faults.fail.push_back(rule);
         return std::optional<std::string>();
       }},
      {"--drop",
       [&](const std::string& v) -> std::optional<std::string> {
         DropRule rule;
         // Splits at the last "=", unlike --fail, because the part after it must be a number and
         // the request may itself contain "=": "shell:a=b=100" gives the request "shell:a=b" and
         // 100 bytes.
         const auto eq = v.rfind('=');
         if (eq == std::string::npos || !parse_number(v.substr(eq + 1), rule.after_bytes))
           return "--drop needs REQUEST=BYTES";
         rule.request = v.substr(0, eq);
         s.faults.drop.push_back(rule);
         return std::nullopt;
       }},
      {"--sync-fail",
       [&](const std::string& v) {
         s.faults.sync_fail = v;
         return std::optional<std::string>();
       }},
      {"--install-reply",
       [&](const std::string& v) {
         s.faults.install_reply = v;
         return std::optional<std::string>();
       }},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      // Does not end the walk, so a bad argument after --help still makes parsing fail.
      options.help = true;
    } else if (arg == "--no-device") {
      no_device = true;
    } else if (arg == "--count-only") {
      options.count_only = true;
    } else if (arg == "--bad-shell-channel") {
      s.faults.bad_shell_channel = true;
    } else if (arg == "--refuse-date") {
      first_device(s).refuse_date = true;
    } else if (auto it = valued.find(arg); it != valued.end()) {
      if (i + 1 >= args.size()) return tl::unexpected(arg + " needs a value");
      // The increment consumes the value, so a value that looks like a flag is not read as one in
      // this pass.
      if (auto error = it->second(args[++i])) return tl::unexpected(*error);
    } else {
      return tl::unexpected("unknown argument " + arg + " (see --help)");
    }
  }
  // Done after the walk so that the position of --no-device does not matter: it also discards a
  // device that a later flag created. Extra devices are added afterwards and stay listed.
  if (no_device) s.devices.clear();
  s.devices.insert(s.devices.end(), extra.begin(), extra.end());
  return options;
}

}  // namespace devicesim

// pm and cmd package: listing, dumping, installing, uninstalling and granting.
#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "devicesim/apk_signing.h"
#include "devicesim/package_zip.h"
#include "devicesim/tools.h"

namespace devicesim {
namespace {

// Simulates the package manager of an Android device, as pm and as cmd package, on the shared
// DeviceState. tool_pm and tool_cmd say where the verb stands; package_command rewrites the words
// to one layout, picks the helper for the verb and hands its output and status back. Installs from
// a file and from streamed input meet in install_from_bytes, which turns the package descriptor
// into a Package entry or an error line. Listing, dumping, granting and uninstalling then read or
// change that same entry.
enum class PermissionKind { Unknown, Runtime, InstallTime };

// The order of the tests matters: the state's own lists win over the built-in tables, with
// unknown_permissions first. Two of the tables count from Android 12 and 13 on, so BLUETOOTH_SCAN
// is Unknown on 11 and Runtime on 12. A name found nowhere is Unknown too.
PermissionKind permission_kind(const DeviceState& state, const std::string& name) {
  static const std::set<std::string> runtime = {"android.permission.READ_EXTERNAL_STORAGE",
                                                "android.permission.WRITE_EXTERNAL_STORAGE",
                                                "android.permission.ACCESS_FINE_LOCATION",
                                                "android.permission.ACCESS_COARSE_LOCATION",
                                                "android.permission.ACCESS_BACKGROUND_LOCATION",
                                                "android.permission.CAMERA",
                                                "android.permission.RECORD_AUDIO",
                                                "android.permission.READ_CONTACTS",
                                                "android.permission.WRITE_CONTACTS",
                                                "android.permission.READ_PHONE_STATE",
                                                "android.permission.CALL_PHONE",
                                                "android.permission.READ_CALENDAR",
                                                "android.permission.WRITE_CALENDAR",
                                                "android.permission.BODY_SENSORS",
                                                "android.permission.SEND_SMS",
                                                "android.permission.READ_SMS"};
  static const std::set<std::string> runtime_12 = {"android.permission.BLUETOOTH_CONNECT",
                                                   "android.permission.BLUETOOTH_ADVERTISE",
                                                   "android.permission.BLUETOOTH_SCAN"};
  static const std::set<std::string> runtime_13 = {"android.permission.POST_NOTIFICATIONS",
                                                   "android.permission.NEARBY_WIFI_DEVICES",
                                                   "android.permission.READ_MEDIA_IMAGES"};
  static const std::set<std::string> install_time = {
      "android.permission.INTERNET",           "android.permission.ACCESS_NETWORK_STATE",
      "android.permission.ACCESS_WIFI_STATE",  "android.permission.CHANGE_WIFI_STATE",
      "android.permission.BLUETOOTH",          "android.permission.BLUETOOTH_ADMIN",
      "android.permission.WAKE_LOCK",          "android.permission.RECEIVE_BOOT_COMPLETED",
      "android.permission.FOREGROUND_SERVICE", "android.permission.VIBRATE",
      "android.permission.WRITE_SETTINGS",     "android.permission.SYSTEM_ALERT_WINDOW"};
  if (state.unknown_permissions.count(name)) return PermissionKind::Unknown;
  if (state.unchangeable_permissions.count(name) || install_time.count(name))
    return PermissionKind::InstallTime;
  const int major = state.android_major();
  if (runtime.count(name) || (major >= 12 && runtime_12.count(name)) ||
      (major >= 13 && runtime_13.count(name)))
    return PermissionKind::Runtime;
  return PermissionKind::Unknown;
}

// A refusal of "cmd package", which prints the exception on standard error.
int shell_command_exception(ToolContext& ctx, const std::string& command,
                            const std::string& exception) {
  if (ctx.major() >= 11) ctx.err("Exception occurred while executing '" + command + "':\n");
  ctx.err(java_exception(exception, "com.android.server.pm.PackageManagerShellCommand.onCommand"));
  return 255;
}

// Skips "--user N" and flags; returns the remaining words.
std::vector<std::string> operands(const std::vector<std::string>& args, std::size_t from,
                                  std::set<std::string>* flags = nullptr) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < args.size(); ++i) {
    // These options take a value, so the next word is skipped with them. As the last word, such an
    // option just ends the loop. For pm list packages -3 --user 0 foo, read from index 3, the
    // result is foo and the flags hold -3.
    if (args[i] == "--user" || args[i] == "-S" || args[i] == "-i" || args[i] == "--abi") {
      ++i;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      if (flags) flags->insert(args[i]);
    } else {
      out.push_back(args[i]);
    }
  }
  return out;
}

std::optional<std::size_t> parse_size(const std::string& text) {
  // Twelve digits give at most 999999999999, so the sum below cannot overflow a 64-bit size_t.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

int list_packages(ToolContext& ctx) {
  std::set<std::string> flags;
  auto rest = operands(ctx.args, 3, &flags);
  // An empty filter is found at position 0 of every name, so without an operand no package is
  // dropped by name.
  const std::string filter = rest.empty() ? "" : rest[0];
  for (const auto& [name, p] : ctx.state.packages) {
    if (!p.installed || name.find(filter) == std::string::npos) continue;
    if (flags.count("-s") && !p.system) continue;
    if (flags.count("-3") && p.system) continue;
    std::string line = "package:";
    if (flags.count("-f")) line += "/data/app/" + name + "-1/base.apk=";
    ctx.out(line + name + "\n");
  }
  return 0;
}

// The version name and code path come in as arguments because an updated system package is printed
// twice, with different values for the installed and the factory copy. The factory copy gets no
// per-user part.
void dump_package_block(ToolContext& ctx, const Package& p, const std::string& version,
                        const std::string& code_path, bool hidden) {
  const std::string code = std::to_string(p.version_code);
  ctx.out("  Package [" + p.name + "] (4f6e2a" + (hidden ? "1" : "0") + "):\n");
  ctx.out("    userId=10087\n");
  ctx.out("    pkg=Package{8c1d3b" + std::string(hidden ? "1" : "0") + " " + p.name + "}\n");
  ctx.out("    codePath=" + code_path + "\n");
  ctx.out("    resourcePath=" + code_path + "\n");
  ctx.out("    legacyNativeLibraryDir=" + code_path + "/lib\n");
  ctx.out("    primaryCpuAbi=arm64-v8a\n");
  ctx.out("    versionCode=" + code + " minSdk=24 targetSdk=30\n");
  ctx.out("    versionName=" + version + "\n");
  ctx.out("    splits=[base]\n");
  ctx.out("    apkSigningVersion=3\n");
  ctx.out(std::string("    flags=[ ") + (p.system ? "SYSTEM " : "") +
          "HAS_CODE ALLOW_CLEAR_USER_DATA " + (p.test_only ? "TEST_ONLY " : "") + "]\n");
  ctx.out("    timeStamp=2023-11-02 09:14:51\n");
  if (hidden) return;
  ctx.out(
      "    User 0: ceDataInode=409614 installed=" + std::string(p.installed ? "true" : "false") +
      " hidden=false suspended=false distractionFlags=0 stopped=false notLaunched=false "
      "enabled=0 instant=false virtual=false\n");
  if (!p.granted_permissions.empty()) {
    ctx.out("      runtime permissions:\n");
    for (const auto& perm : p.granted_permissions) ctx.out("        " + perm + ": granted=true\n");
  }
}

// The status is 0 even for a missing package, so a caller has to look for the Unable to find
// package text. An entry kept after an uninstall is still dumped, with installed=false.
int dump_package(ToolContext& ctx, const std::string& name) {
  ctx.out("Activity Resolver Table:\n  Non-Data Actions:\n\nKey Set Manager:\n\n");
  auto it = ctx.state.packages.find(name);
  if (it == ctx.state.packages.end()) {
    ctx.out("Dexopt state:\n  Unable to find package: " + name + "\n\n");
    ctx.out("Compiler stats:\n  Unable to find package: " + name + "\n");
    return 0;
  }
  const Package& p = it->second;
  ctx.out("Packages:\n");
  const std::string data_path = "/data/app/~~Qm9vZ2xlV2ViVmlldw==/" + p.name + "-Tm9uZQ==";
  // The factory version name is stored when a system package is first updated. With factory 1.0
  // and an installed 2.0, the first block shows 2.0 under /data/app and the hidden one 1.0 under
  // /product/app. Without an update there is one block, under /product/app.
  const bool updated_system = p.system && p.factory_version_name.has_value();
  dump_package_block(ctx, p, p.version_name,
                     p.system && !updated_system ? "/product/app/" + p.name : data_path, false);
  if (updated_system) {
    ctx.out("\nHidden system packages:\n");
    dump_package_block(ctx, p, *p.factory_version_name, "/product/app/" + p.name, true);
  }
  ctx.out("\nDexopt state:\n  [" + p.name + "]\n    path: " + data_path +
          "/base.apk\n      arm64: [status=speed-profile] [reason=install]\n");
  return 0;
}

int install_file(ToolContext& ctx, const std::string& path) {
  auto it = ctx.state.files.find(normalise_path(path));
  if (it == ctx.state.files.end() || it->second.directory) {
    ctx.err("Error: Unable to open file: " + path + "\n");
    ctx.err("Consider using a file under /data/local/tmp/\n");
    return 1;
  }
  const std::string answer =
      install_from_bytes(ctx.state, it->second.bytes, path, it->second.size(), it->second.tail);
  // An answer that starts with Error: belongs on standard error, while a Failure [...] line goes
  // to standard output; both give status 1.
  if (answer.rfind("Error:", 0) == 0) {
    ctx.err(answer + "\n");
    return 1;
  }
  ctx.out(answer + "\n");
  return answer == "Success" ? 0 : 1;
}

int uninstall(ToolContext& ctx) {
  // Looked up in the raw words because operands drops --user together with its value.
  const bool for_user = std::find(ctx.args.begin(), ctx.args.end(), "--user") != ctx.args.end();
  auto rest = operands(ctx.args, 2);
  if (rest.empty()) {
    ctx.err("Error: package name not specified\n");
    return 1;
  }
  auto it = ctx.state.packages.find(rest[0]);
  if (it == ctx.state.packages.end() || !it->second.installed) {
    ctx.out(for_user ? "Failure [not installed for 0]\n"
                     : "Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
    return 1;
  }
  // A kept entry still holds its signer and version code, and install_from_bytes compares against
  // both. After uninstalling version 7 with --user, installing version 5 is refused as a
  // downgrade; once the entry is erased, version 5 goes in.
  if (for_user || it->second.system) {
    it->second.installed = false;
  } else {
    ctx.state.packages.erase(it);
  }
  ctx.out("Success\n");
  return 0;
}

// The first failing check decides the exception: package, known permission, requested permission,
// changeable kind. Granting INTERNET to a package whose list lacks it is thus refused as not
// requested, not as unchangeable.
int grant(ToolContext& ctx) {
  auto rest = operands(ctx.args, 2);
  if (rest.size() < 2) {
    ctx.err("Error: no package specified\n");
    return 1;
  }
  const std::string& pkg = rest[0];
  const std::string& perm = rest[1];
  auto it = ctx.state.packages.find(pkg);
  if (it == ctx.state.packages.end() || !it->second.installed)
    return shell_command_exception(ctx, "grant",
                                   "java.lang.IllegalArgumentException: Unknown package: " + pkg);
  const PermissionKind kind = permission_kind(ctx.state, perm);
  if (kind == PermissionKind::Unknown)
    return shell_command_exception(
        ctx, "grant", "java.lang.IllegalArgumentException: Unknown permission: " + perm);
  // Without a list in the descriptor this test is skipped and the grant goes on; an empty list
  // refuses every permission that gets this far.
  const auto& requested = it->second.requested_permissions;
  if (requested && std::find(requested->begin(), requested->end(), perm) == requested->end())
    return shell_command_exception(
        ctx, "grant",
        "java.lang.SecurityException: Package " + pkg + " has not requested permission " + perm);
  if (kind == PermissionKind::InstallTime)
    return shell_command_exception(ctx, "grant",
                                   "java.lang.SecurityException: Permission " + perm +
                                       " requested by " + pkg +
                                       " is not a changeable permission type");
  // Kept in the Package entry, so the grant survives an update, which starts from a copy of the
  // entry, but not an uninstall that erases it.
  it->second.granted_permissions.insert(perm);
  return 0;
}

int package_command(ToolContext& ctx, std::size_t verb_at) {
  const auto& a = ctx.args;
  if (verb_at >= a.size()) {
    ctx.out("Package manager (package) commands:\n  help\n    Print this help text.\n");
    return 0;
  }
  const std::string& verb = a[verb_at];
  // Normalise to "pm VERB ..." so the helpers read fixed positions.
  std::vector<std::string> args = {"pm"};
  // cmd package list packages -3 becomes pm list packages -3, so operands can start at index 3 for
  // the list and at 2 for the other verbs.
  args.insert(args.end(), a.begin() + static_cast<std::ptrdiff_t>(verb_at), a.end());
  // The inner context works on the same state but starts with empty output. That output is moved
  // to the caller at the end, so a branch must set status and not return, or its text would be
  // lost.
  ToolContext inner{ctx.state, args, ctx.input, {}};
  int status = 0;
  if (verb == "list" && args.size() > 2 && args[2] == "packages") {
    status = list_packages(inner);
  } else if (verb == "dump") {
    auto rest = operands(args, 2);
    status = rest.empty() ? (inner.err("Error: no package specified\n"), 1)
                          : dump_package(inner, rest[0]);
  } else if (verb == "path") {
    auto rest = operands(args, 2);
    if (!rest.empty() && ctx.state.has_package(rest[0])) {
      inner.out("package:/data/app/" + rest[0] + "-1/base.apk\n");
    } else {
      status = 1;
    }
  } else if (verb == "install") {
    // The last -S wins. When its value does not parse, size is empty and the command is handled as
    // an install from a file.
    std::optional<std::size_t> size;
    for (std::size_t i = 2; i + 1 < args.size(); ++i)
      if (args[i] == "-S") size = parse_size(args[i + 1]);
    if (size) {
      // Input beyond the announced size is ignored, and too little is a failure: -S 100 with 60
      // bytes of input answers Streamed 60 of 100 bytes.
      const std::string bytes = ctx.input.substr(0, *size);
      const std::string answer = bytes.size() < *size
                                     ? "Failure [INSTALL_FAILED_INVALID_APK: Streamed " +
                                           std::to_string(bytes.size()) + " of " +
                                           std::to_string(*size) + " bytes]"
                                     : install_from_bytes(ctx.state, bytes, "", bytes.size());
      inner.out(answer + "\n");
      status = answer == "Success" ? 0 : 1;
    } else {
      auto rest = operands(args, 2);
      status = rest.empty() ? (inner.err("Error: APK content must be streamed\n"), 1)
                            : install_file(inner, rest.back());
    }
  } else if (verb == "uninstall") {
    status = uninstall(inner);
  } else if (verb == "grant") {
    status = grant(inner);
  } else {
    inner.err("Unknown command: " + verb + "\n");
    status = 255;
  }
  ctx.output = std::move(inner.output);
  return status;
}

}  // namespace

// Returns the line pm prints; callers compare it with Success, so that word must stay exact. The
// state is untouched until the last lines, so a refused install leaves the earlier entry as it
// was. The order of the checks decides which failure is reported when several apply.
std::string install_from_bytes(DeviceState& state, const std::string& bytes,
                               const std::string& origin, std::uint64_t size,
                               std::string_view tail) {
  const bool android_11_or_older = state.android_major() <= 11;
  // Where zip_descriptor finds nothing, the bytes themselves are taken as the descriptor, so a
  // bare JSON text can serve as a package.
  const std::string_view descriptor = zip_descriptor(bytes).value_or(std::string_view(bytes));
  // With these arguments the parser returns a discarded value on bad input instead of throwing.
  nlohmann::json d = nlohmann::json::parse(descriptor, nullptr, false);
  if (d.is_discarded() || !d.is_object() || !d.contains("package") || !d["package"].is_string()) {
    // Up to Android 11 an install from a named file gets this wording, which install_file sends to
    // standard error by its prefix.
    if (!origin.empty() && android_11_or_older) return "Error: Failed to parse APK file: " + origin;
    return "Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse "
           "/data/app/vmdl1436.tmp/base.apk: Failed to load asset path "
           "/data/app/vmdl1436.tmp/base.apk]";
  }
  auto text = [&](const char* key) {
    return d.contains(key) && d[key].is_string() ? d[key].get<std::string>() : std::string();
  };
  // nullopt means that the descriptor gives no list, and readers such as grant and known_admin
  // then skip their check; an empty list means that nothing is declared. Items that are not
  // strings are dropped.
  auto list = [&](const char* key) -> std::optional<std::vector<std::string>> {
    if (!d.contains(key) || !d[key].is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : d[key])
      if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
  };
  const std::string name = text("package");
  if (const std::string failure = text("failure"); !failure.empty())
    return "Failure [" + failure + "]";
  // Certificates are collected as the file is parsed, before anything is compared.
  const ApkSigning signing = read_apk_signing(tail.empty() ? std::string_view(bytes) : tail, size);
  if (!signing.damaged_scheme.empty())
    return "Failure [INSTALL_PARSE_FAILED_NO_CERTIFICATES: Failed to collect certificates from "
           "/data/app/vmdl1436.tmp/base.apk using APK Signature Scheme " +
           signing.damaged_scheme + "]";
  const std::string library = text("uses_library");
  if (!library.empty() && !state.has_package(library))
    return "Failure [INSTALL_FAILED_MISSING_SHARED_LIBRARY: Package " + name +
           " requires unavailable static shared library " + library + "; failing!]";
  // A missing or non-integer code becomes 0, which switches off the downgrade test below and is
  // also what gets stored.
  const std::int64_t code = d.contains("version_code") && d["version_code"].is_number_integer()
                                ? d["version_code"].get<std::int64_t>()
                                : 0;
  auto it = state.packages.find(name);
  if (it != state.packages.end() && it->second.signer && signing.certificate &&
      *it->second.signer != *signing.certificate)
    return "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package " + name +
           " signatures do not match previously installed version; ignoring!]";
  // An equal code passes, so version 7 can be installed over 7, while 5 over 7 is refused.
  if (it != state.packages.end() && code > 0 && it->second.version_code > code)
    return "Failure [INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade detected: Update version code " +
           std::to_string(code) + " is older than current " +
           std::to_string(it->second.version_code) + "]";

  // An update starts from the old entry so that the system flag, the granted permissions and the
  // factory version carry over. The factory name is stored just once: after 1.0, 2.0 and 3.0 it is
  // still 1.0.
  Package p;
  if (it != state.packages.end()) {
    p = it->second;
    // Updating a system package keeps its factory copy, which the dump then lists second.
    if (p.system && !p.factory_version_name) p.factory_version_name = p.version_name;
  }
  p.name = name;
  p.version_name = text("version_name");
  p.version_code = code;
  p.installed = true;
  p.test_only =
      d.contains("test_only") && d["test_only"].is_boolean() && d["test_only"].get<bool>();
  p.activities = list("activities");
  p.receivers = list("receivers");
  p.requested_permissions = list("requested_permissions");
  p.uses_library = library;
  p.signer = signing.certificate;
  state.packages[name] = std::move(p);
  // Counts each successful install in full, updates included; uninstall does not subtract.
  state.installed_bytes += size;
  return "Success";
}

int tool_pm(ToolContext& ctx) {
  return package_command(ctx, 1);
}

// The context is passed on unchanged, so the service name has to be stepped over later:
// package_command is given index 2, and tool_dpm works it out from the first word. A missing or
// unknown service gives 20.
int tool_cmd(ToolContext& ctx) {
  if (ctx.args.size() >= 2 && ctx.args[1] == "package") return package_command(ctx, 2);
  if (ctx.args.size() >= 2 && ctx.args[1] == "device_policy") return tool_dpm(ctx);
  if (ctx.args.size() < 2) {
    ctx.err(
        "cmd: No service specified; use -l to list all running services. Use -w to start "
        "and wait for a service.\n");
    return 20;
  }
  ctx.err("cmd: Can't find service: " + ctx.args[1] + "\n");
  return 20;
}

}  // namespace devicesim

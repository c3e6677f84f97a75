// getprop, setprop, settings, input, date, am and the file tools.
#include <charconv>
#include <ctime>
#include <map>

#include "devicesim/tools.h"

namespace devicesim {
namespace {

// Implements the small shell tools of the simulated device, from getprop to ls, and the table that
// maps a command word to its tool. find_tool returns the function, which reads ctx.args with its
// own name at index 0, writes through ctx.out and ctx.err, and returns the exit status. The tools
// share DeviceState: properties, settings, clock, input log and a flat map from path to file
// entry, where directories are entries too. input also passes keys and text to the tether screen,
// which am opens or closes.
bool parse_int(const std::string& text, long long& value) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && p == text.data() + text.size();
}

// toybox date's default format, in UTC (the simulator keeps no zone database).
std::string format_date(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  // %e pads the day with a blank, so 0 seconds gives Thu Jan  1 00:00:00 GMT 1970.
  std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S GMT %Y", &tm);
  return buffer;
}

// A clock that was set is returned as stored and does not tick on; before that the host's time is
// used.
std::int64_t now(const DeviceState& state) {
  return state.clock_set ? *state.clock_set : static_cast<std::int64_t>(std::time(nullptr));
}

const std::map<std::string, int>& key_names() {
  static const std::map<std::string, int> names = {
      {"KEYCODE_BACK", 4},         {"KEYCODE_HOME", 3},       {"KEYCODE_DPAD_UP", 19},
      {"KEYCODE_DPAD_DOWN", 20},   {"KEYCODE_DPAD_LEFT", 21}, {"KEYCODE_DPAD_RIGHT", 22},
      {"KEYCODE_DPAD_CENTER", 23}, {"KEYCODE_ENTER", 66},     {"KEYCODE_DEL", 67},
      {"KEYCODE_TAB", 61},         {"KEYCODE_SPACE", 62},     {"KEYCODE_POWER", 26}};
  return names;
}

}  // namespace

int tool_getprop(ToolContext& ctx) {
  if (ctx.args.size() == 1) {
    for (const auto& [k, v] : ctx.state.properties) ctx.out("[" + k + "]: [" + v + "]\n");
    return 0;
  }
  auto it = ctx.state.properties.find(ctx.args[1]);
  // A missing property prints the second argument as its default, or an empty line, and the status
  // stays 0.
  if (it != ctx.state.properties.end())
    ctx.out(it->second + "\n");
  else
    ctx.out((ctx.args.size() > 2 ? ctx.args[2] : std::string()) + "\n");
  return 0;
}

int tool_setprop(ToolContext& ctx) {
  if (ctx.args.size() != 3) {
    ctx.err("usage: setprop NAME VALUE\n\nSets an Android system property.\n");
    return 1;
  }
  const std::string& name = ctx.args[1];
  const std::string& value = ctx.args[2];
  // A ro. property can be written while it does not exist yet; after that first write it is fixed.
  // Names in refused_properties fail in any case.
  const bool read_only = name.rfind("ro.", 0) == 0 && ctx.state.properties.count(name);
  if (read_only || ctx.state.refused_properties.count(name)) {
    ctx.err("Failed to set property '" + name + "' to '" + value +
            "'.\nSee dmesg for error reason.\n");
    return 1;
  }
  ctx.state.properties[name] = value;
  return 0;
}

int tool_settings(ToolContext& ctx) {
  const auto& a = ctx.args;
  auto usage = [&] {
    ctx.err(
        "usage:  settings [--user <USER_ID> | current] get namespace key\n"
        "        settings [--user <USER_ID> | current] put namespace key value\n");
    return 1;
  };
  std::size_t i = 1;
  // The user option is stepped over with its value, so the settings are the same for every user.
  if (i + 1 < a.size() && a[i] == "--user") i += 2;
  if (i >= a.size()) return usage();
  const std::string verb = a[i];
  if (verb != "get" && verb != "put" && verb != "delete" && verb != "list") return usage();
  if (i + 1 >= a.size()) return usage();
  const std::string& ns = a[i + 1];
  if (ns != "global" && ns != "system" && ns != "secure") return usage();
  // A reference into the state, so put and delete below take effect directly. The namespace was
  // checked first, which keeps [] from adding other names.
  auto& values = ctx.state.settings[ns];
  if (verb == "list") {
    for (const auto& [k, v] : values) ctx.out(k + "=" + v + "\n");
    return 0;
  }
  if (i + 2 >= a.size()) return usage();
  const std::string& key = a[i + 2];
  if (verb == "get") {
    auto it = values.find(key);
    // A missing key prints null, so it looks the same as a stored value of null.
    ctx.out((it == values.end() ? std::string("null") : it->second) + "\n");
  } else if (verb == "delete") {
    ctx.out(values.erase(key) ? "Deleted 1 rows\n" : "Deleted 0 rows\n");
  } else {
    if (i + 3 >= a.size()) return usage();
    values[key] = a[i + 3];
  }
  return 0;
}

int tool_input(ToolContext& ctx) {
  const auto& a = ctx.args;
  std::size_t i = 1;
  // An input source ("keyboard", "dpad", ...) may come first.
  if (i < a.size() && a[i] != "keyevent" && a[i] != "text" && a[i] != "tap" && a[i] != "swipe") ++i;
  if (i >= a.size()) {
    ctx.err("Usage: input [<source>] <command> [<arg>...]\n");
    return 1;
  }
  if (a[i] == "keyevent") {
    if (i + 1 >= a.size()) {
      ctx.err("Error: Invalid arguments for command: keyevent\n");
      return 1;
    }
    for (std::size_t k = i + 1; k < a.size(); ++k) {
      if (a[k] == "--longpress" || a[k] == "--doubletap") continue;
      long long code = 0;
      // A number or a name will do: 66 and KEYCODE_ENTER both send 66. A name not in the table is
      // sent as key 0.
      if (!parse_int(a[k], code)) {
        auto it = key_names().find(a[k]);
        code = it == key_names().end() ? 0 : it->second;
      }
      ctx.state.input.push_back({InputEvent::Kind::Key, static_cast<int>(code), {}});
      ctx.state.tether.key(static_cast<int>(code));
    }
    return 0;
  }
  if (a[i] == "text") {
    if (i + 1 >= a.size()) {
      ctx.err("Error: Invalid arguments for command: text\n");
      return 1;
    }
    std::string text = a[i + 1];  // the tool types its first argument only
    // %s stands for a space, so a%sb types a b. The search goes on after the inserted blank.
    for (std::size_t p = text.find("%s"); p != std::string::npos; p = text.find("%s", p + 1))
      text.replace(p, 2, " ");
    // The whole text is checked before it is logged or typed, so one bad byte refuses it all.
    // Letters outside ASCII arrive as bytes above 0x7e in UTF-8 and fail here.
    for (unsigned char c : text) {
      if (c < 0x20 || c > 0x7e) {
        // The key character map has no events for such characters.
        if (ctx.major() >= 12) ctx.err("Exception occurred while executing 'text':\n");
        ctx.err(
            java_exception("java.lang.NullPointerException: Attempt to get length of null array",
                           "com.android.server.input.InputShellCommand.sendText"));
        return 255;
      }
    }
    ctx.state.input.push_back({InputEvent::Kind::Text, 0, text});
    ctx.state.tether.type(text);
    return 0;
  }
  return 0;  // taps and swipes reach nothing the model shows
}

int tool_date(ToolContext& ctx) {
  if (ctx.args.size() >= 2 && !ctx.args[1].empty() && ctx.args[1][0] == '@') {
    long long seconds = 0;
    if (!parse_int(ctx.args[1].substr(1), seconds)) {
      ctx.err("date: bad date '" + ctx.args[1] + "'\n");
      return 1;
    }
    // The date is printed even though it was refused, so a caller has to go by the status or the
    // error text; clock_set stays as it was.
    if (ctx.state.refuse_date) {
      ctx.err("date: cannot set date: Operation not permitted\n");
      ctx.out(format_date(seconds) + "\n");
      return 1;
    }
    ctx.state.clock_set = seconds;
    ctx.out(format_date(seconds) + "\n");
    return 0;
  }
  ctx.out(format_date(now(ctx.state)) + "\n");
  return 0;
}

int tool_am(ToolContext& ctx) {
  const auto& a = ctx.args;
  if (a.size() < 2) {
    ctx.err("Activity manager (activity) commands:\n  help\n");
    return 1;
  }
  if (a[1] == "force-stop") {
    // Skips --user and the word after it: force-stop --user 0 com.x records com.x alone.
    for (std::size_t i = 2; i < a.size(); ++i)
      if (a[i] != "--user" && (i == 2 || a[i - 1] != "--user"))
        ctx.state.stopped_packages.push_back(a[i]);
    return 0;
  }
  if (a[1] == "start") {
    std::string target;
    for (std::size_t i = 2; i + 1 < a.size(); ++i)
      if (a[i] == "-n") target = a[i + 1];
    auto component = parse_component(target);
    if (!component) {
      ctx.err("Error: Activity not started, unable to resolve Intent\n");
      return 1;
    }
    // Printed before the activity is looked up, so a start that fails there shows this line as
    // well as the error.
    ctx.out("Starting: Intent { cmp=" + component->short_flat() + " }\n");
    const auto it = ctx.state.packages.find(component->package);
    bool found = it != ctx.state.packages.end() && it->second.installed;
    // Without an activity list any class of an installed package can be started; with a list the
    // class must be in it.
    if (found && it->second.activities) {
      found = false;
      for (const auto& cls : *it->second.activities) found = found || cls == component->cls;
    }
    if (!found) {
      ctx.err("Error type 3\nError: Activity class {" + component->flat() + "} does not exist.\n");
      return 1;
    }
    ctx.state.started_activities.push_back(target);
    // A successful start of another activity closes the tether screen; a failed one returns
    // earlier and leaves it as it is.
    if (component->flat() == "com.android.settings/com.android.settings.TetherSettings")
      ctx.state.tether.open();
    else
      ctx.state.tether.close();
    return 0;
  }
  ctx.err("Error: Unknown command: " + a[1] + "\n");
  return 255;
}

int tool_mkdir(ToolContext& ctx) {
  bool parents = false;
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < ctx.args.size(); ++i) {
    if (ctx.args[i] == "-p")
      parents = true;
    else if (ctx.args[i].size() > 1 && ctx.args[i][0] == '-')
      continue;
    else
      paths.push_back(ctx.args[i]);
  }
  if (paths.empty()) {
    ctx.err("usage: mkdir [-vp] [-m MODE] [DIR...]\n\nmkdir: Needs 1 argument\n");
    return 1;
  }
  int status = 0;
  for (const std::string& arg : paths) {
    const std::string path = normalise_path(arg);
    auto it = ctx.state.files.find(path);
    if (it != ctx.state.files.end()) {
      // With -p an existing directory is no error, but an existing file still is.
      if (!parents || !it->second.directory) {
        ctx.err("mkdir: '" + arg + "': File exists\n");
        status = 1;
      }
      continue;
    }
    const auto slash = path.rfind('/');
    // /sdcard/a has the parent /sdcard. For /a the slash is at 0 and substr would give an empty
    // string, so the root is named outright.
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    if (!parents && !ctx.state.files.count(parent)) {
      ctx.err("mkdir: '" + arg + "': No such file or directory\n");
      status = 1;
      continue;
    }
    std::string reason;
    if (!ctx.state.make_dirs(path, &reason)) {
      ctx.err("mkdir: '" + arg + "': " + reason + "\n");
      status = 1;
    }
  }
  return status;
}

int tool_chmod(ToolContext& ctx) {
  if (ctx.args.size() < 3) {
    ctx.err("usage: chmod [-R] MODE FILE...\n\nchmod: Needs 2 arguments\n");
    return 1;
  }
  std::size_t i = 1;
  if (ctx.args[i] == "-R") ++i;
  const std::string& mode_text = ctx.args[i];
  std::uint32_t mode = 0;
  bool ok = !mode_text.empty() && mode_text.size() <= 4;
  for (char c : mode_text) {
    if (c < '0' || c > '7') ok = false;
    // Octal: 755 becomes 7*64 + 5*8 + 5 = 493. After a bad character the sum is meaningless, but
    // ok is false and it goes unused.
    mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
  }
  if (!ok) {
    ctx.err("chmod: bad mode '" + mode_text + "'\n");
    return 1;
  }
  int status = 0;
  for (++i; i < ctx.args.size(); ++i) {
    const std::string path = normalise_path(ctx.args[i]);
    auto it = ctx.state.files.find(path);
    if (it == ctx.state.files.end()) {
      ctx.err("chmod: " + ctx.args[i] + ": No such file or directory\n");
      status = 1;
    } else if (!DeviceState::writable(path)) {
      ctx.err("chmod: " + ctx.args[i] + ": Operation not permitted\n");
      status = 1;
    } else {
      it->second.mode = mode;
    }
  }
  return status;
}

int tool_cat(ToolContext& ctx) {
  if (ctx.args.size() == 1) {
    ctx.out(ctx.input);
    return 0;
  }
  int status = 0;
  for (std::size_t i = 1; i < ctx.args.size(); ++i) {
    auto it = ctx.state.files.find(normalise_path(ctx.args[i]));
    if (it == ctx.state.files.end()) {
      ctx.err("cat: " + ctx.args[i] + ": No such file or directory\n");
      status = 1;
    } else if (it->second.directory) {
      ctx.err("cat: " + ctx.args[i] + ": Is a directory\n");
      status = 1;
    } else {
      ctx.out(it->second.bytes);
    }
  }
  return status;
}

int tool_echo(ToolContext& ctx) {
  std::size_t i = 1;
  const bool newline = !(i < ctx.args.size() && ctx.args[i] == "-n");
  if (!newline) ++i;
  std::string text;
  // first marks where the text begins, so that a blank goes between words and not in front: echo
  // -n a b prints a b without a newline.
  for (std::size_t first = i; i < ctx.args.size(); ++i)
    text += (i == first ? "" : " ") + ctx.args[i];
  ctx.out(text + (newline ? "\n" : ""));
  return 0;
}

int tool_rm(ToolContext& ctx) {
  bool force = false;
  int status = 0;
  for (std::size_t i = 1; i < ctx.args.size(); ++i) {
    const std::string& arg = ctx.args[i];
    if (arg == "-f" || arg == "-rf" || arg == "-r") {
      // Options count from where they stand, so a missing file named before -f is still reported.
      force = force || arg != "-r";
      continue;
    }
    const std::string path = normalise_path(arg);
    auto it = ctx.state.files.find(path);
    if (it == ctx.state.files.end()) {
      if (!force) ctx.err("rm: " + arg + ": No such file or directory\n"), status = 1;
    } else if (!DeviceState::writable(path) || path == "/sdcard" || path == "/data/local/tmp") {
      ctx.err("rm: " + arg + ": Permission denied\n");
      status = 1;
    } else {
      // The slash keeps siblings apart: removing /sdcard/a takes /sdcard/a/b along but leaves
      // /sdcard/ab.
      const std::string prefix = path + "/";
      // Erasing an entry invalidates its iterator, so the loop goes on from the one erase returns.
      for (auto f = ctx.state.files.begin(); f != ctx.state.files.end();)
        f = f->first == path || f->first.rfind(prefix, 0) == 0 ? ctx.state.files.erase(f)
                                                               : std::next(f);
    }
  }
  return status;
}

int tool_ls(ToolContext& ctx) {
  const std::string dir = normalise_path(ctx.args.size() > 1 ? ctx.args.back() : "/");
  auto it = ctx.state.files.find(dir);
  if (it == ctx.state.files.end()) {
    ctx.err("ls: " + ctx.args.back() + ": No such file or directory\n");
    return 1;
  }
  if (!it->second.directory) {
    ctx.out(ctx.args.back() + "\n");
    return 0;
  }
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  // The flat map holds whole subtrees, so just paths with no further slash are printed: for /data,
  // /data/local gives local and /data/local/tmp is skipped.
  for (const auto& [path, entry] : ctx.state.files) {
    if (path.size() > prefix.size() && path.rfind(prefix, 0) == 0 &&
        path.find('/', prefix.size()) == std::string::npos)
      ctx.out(path.substr(prefix.size()) + "\n");
  }
  return 0;
}

int tool_true(ToolContext&) {
  return 0;
}
int tool_false(ToolContext&) {
  return 1;
}

// Ends with a newline, so callers print it as it is; the frame names the method in the trace,
// which differs between tools and Android versions.
std::string java_exception(std::string_view exception, std::string_view frame) {
  std::string text(exception);
  text += "\n\tat ";
  text += frame;
  text += "(Unknown Source)\n\tat android.os.ShellCommand.exec(ShellCommand.java:104)\n";
  return text;
}

Tool find_tool(const std::string& name) {
  static const std::map<std::string, Tool> tools = {
      {"pm", tool_pm},           {"cmd", tool_cmd},         {"dpm", tool_dpm},
      {"dumpsys", tool_dumpsys}, {"am", tool_am},           {"settings", tool_settings},
      {"getprop", tool_getprop}, {"setprop", tool_setprop}, {"input", tool_input},
      {"date", tool_date},       {"mkdir", tool_mkdir},     {"chmod", tool_chmod},
      {"cat", tool_cat},         {"echo", tool_echo},       {"rm", tool_rm},
      {"ls", tool_ls},           {"true", tool_true},       {"false", tool_false}};
  std::string base = name;
  // One of these directories may stand before the name: /system/bin/pm becomes pm. A slash that
  // remains, as in /data/pm, means that it is no tool, and the result is null.
  for (const char* dir : {"/system/bin/", "/system/xbin/", "/bin/"}) {
    if (name.rfind(dir, 0) == 0) base = name.substr(std::string(dir).size());
  }
  if (base.find('/') != std::string::npos) return nullptr;
  auto it = tools.find(base);
  return it == tools.end() ? nullptr : it->second;
}

}  // namespace devicesim

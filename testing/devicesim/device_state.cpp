/*
 * Builds a device's starting state from its spec and supplies the lookups and path rules that work
 * on it. Files sit in one flat map keyed by absolute path, directories included, so keys must have
 * the single form that normalise_path gives. make_state fills in defaults first and lays the spec
 * over them; packages come before the owner, and the owner before the other admins, because each
 * step reads what the previous one stored.
 */
#include "devicesim/device_state.h"

#include <charconv>

namespace devicesim {
namespace {

// Looks up the part before the first dot, so "12.1" gives "31". A release outside the table gives
// "30".
std::string sdk_level(const std::string& release) {
  static const std::map<std::string, std::string> levels = {
      {"9", "28"}, {"10", "29"}, {"11", "30"}, {"12", "31"}, {"13", "33"}, {"14", "34"}};
  auto it = levels.find(release.substr(0, release.find('.')));
  return it == levels.end() ? "30" : it->second;
}

// True for dir itself and for paths below it. The slash test keeps "/sdcard2" from counting as
// inside "/sdcard".
bool starts_with_dir(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/');
}

}  // namespace

// Drops the package from a class that lies inside it: package "a.b" with class "a.b.C" gives
// "a.b/.C". The dot test keeps class "a.bc.C" in its full form.
std::string Component::short_flat() const {
  if (cls.size() > package.size() && cls.compare(0, package.size(), package) == 0 &&
      cls[package.size()] == '.')
    return package + "/" + cls.substr(package.size());
  return flat();
}

// Expands a class with a leading dot, so the short and full spellings compare equal afterwards.
// Text without a slash gives nullopt; empty parts are let through.
std::optional<Component> parse_component(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  Component c{text.substr(0, slash), text.substr(slash + 1)};
  if (!c.cls.empty() && c.cls.front() == '.') c.cls = c.package + c.cls;
  return c;
}

// Resolves the path as text, without looking at files: "/storage/emulated/0/x/..//a/" becomes
// "/sdcard/a". A ".." at the root is dropped, a relative path is taken from the root, and empty
// text gives "/". Aliases are replaced last, once dots and doubled slashes can no longer hide
// them.
std::string normalise_path(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  if (out.empty()) out = "/";
  // The shared storage is reached under several names; the model keeps one.
  for (const char* alias : {"/storage/emulated/0", "/storage/self/primary", "/mnt/sdcard"}) {
    if (starts_with_dir(out, alias)) out = "/sdcard" + out.substr(std::string(alias).size());
  }
  return out;
}

// "12.1" gives 12. Text that is empty, does not start with a number, or goes on with something
// other than a dot, such as "12L", gives 0.
int DeviceState::android_major() const {
  const std::string release = property("ro.build.version.release");
  int major = 0;
  const char* end = release.data() + release.size();
  auto [ptr, ec] = std::from_chars(release.data(), end, major);
  if (ec != std::errc() || (ptr != end && *ptr != '.')) return 0;
  return major;
}

std::string DeviceState::property(const std::string& name) const {
  auto it = properties.find(name);
  return it == properties.end() ? std::string() : it->second;
}

bool DeviceState::has_package(const std::string& name) const {
  auto it = packages.find(name);
  return it != packages.end() && it->second.installed;
}

// Expects a normalised path, since the other names of the shared storage are not recognised here.
bool DeviceState::writable(const std::string& path) {
  return starts_with_dir(path, "/sdcard") || starts_with_dir(path, "/data/local/tmp");
}

// Walks the prefixes from the top, so "/sdcard/a/b" checks "/sdcard", "/sdcard/a" and then the
// path itself, which also becomes a directory. Existing directories pass without the write check;
// otherwise "/data" would block the way to "/data/local/tmp".
bool DeviceState::make_dirs(const std::string& path, std::string* reason) {
  std::string prefix;
  std::size_t i = 1;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    prefix = path.substr(0, j);
    i = j + 1;
    if (prefix.empty()) continue;
    auto it = files.find(prefix);
    if (it != files.end()) {
      if (!it->second.directory) {
        if (reason) *reason = "Not a directory";
        return false;
      }
      continue;
    }
    if (!writable(prefix)) {
      if (reason) *reason = "Permission denied";
      return false;
    }
    files[prefix] = FileEntry{{}, 0771, true, 0};
  }
  return true;
}

DeviceState make_state(const DeviceSpec& spec) {
  DeviceState s;
  s.properties = {
      {"ro.serialno", spec.serial},
      {"ro.boot.serialno", spec.serial},
      {"ro.product.brand", spec.brand},
      {"ro.product.manufacturer", spec.brand},
      {"ro.product.model", spec.model},
      {"ro.product.name", spec.model},
      {"ro.build.version.release", spec.android},
      {"ro.build.version.sdk", sdk_level(spec.android)},
      {"ro.build.type", "user"},
      {"ro.debuggable", "0"},
      {"persist.sys.locale", "en-US"},
      {"persist.sys.timezone", "GMT"},
  };
  // Applied after the defaults, so a scenario can override any of them, even ro.serialno;
  // DeviceModel::serial() still returns spec.serial then.
  for (const auto& [k, v] : spec.properties) s.properties[k] = v;
  s.refused_properties.insert(spec.refused_properties.begin(), spec.refused_properties.end());

  s.settings["global"] = {{"auto_time", "1"}, {"auto_time_zone", "1"}, {"adb_enabled", "1"}};
  s.settings["secure"] = {};
  s.settings["system"] = {};
  for (const auto& [ns, values] : spec.settings)
    for (const auto& [k, v] : values) s.settings[ns][k] = v;

  for (const char* name : {"android", "com.android.settings", "com.android.shell"}) {
    Package p;
    p.name = name;
    p.version_name = spec.android;
    p.system = true;
    s.packages[name] = p;
  }
  for (const PackageSpec& ps : spec.packages) {
    Package p{ps};
    p.system = ps.system || ps.factory_version_name.has_value();  // an updated system package
    // Assignment by name lets a scenario package replace one of the built-in ones above.
    s.packages[p.name] = std::move(p);
  }

  if (spec.device_owner) {
    s.device_owner = parse_component(*spec.device_owner);
    if (s.device_owner) {
      // The owner is also an admin and takes test_only from its package; an owner whose package is
      // not in the map counts as not test-only.
      const Package* p = s.packages.count(s.device_owner->package)
                             ? &s.packages.at(s.device_owner->package)
                             : nullptr;
      s.admins.push_back(Admin{*s.device_owner, p && p->test_only});
    }
  }
  for (const AdminSpec& a : spec.admins) {
    if (auto c = parse_component(a.component)) {
      bool present = false;
      // An admin already listed, the owner included, gets its flag updated and is not added twice.
      for (Admin& existing : s.admins)
        if (existing.component == *c) existing.test_only = a.test_only, present = true;
      if (!present) s.admins.push_back(Admin{*c, a.test_only});
    }
  }
  s.owner_wording = spec.owner_wording;
  s.accounts = spec.accounts;
  s.users = spec.users;
  s.unknown_permissions.insert(spec.unknown_permissions.begin(), spec.unknown_permissions.end());
  s.unchangeable_permissions.insert(spec.unchangeable_permissions.begin(),
                                    spec.unchangeable_permissions.end());

  for (const char* dir : {"/", "/data", "/data/local", "/system", "/system/bin", "/sdcard"})
    s.files[dir] = FileEntry{{}, 0755, true, 0};
  s.files["/data/local/tmp"] = FileEntry{{}, 0771, true, 0};
  for (const char* dir : {"/sdcard/Android", "/sdcard/Android/media", "/sdcard/Download"})
    s.files[dir] = FileEntry{{}, 0771, true, 0};
  for (const FileSpec& f : spec.files) {
    const std::string path = normalise_path(f.path);
    const auto slash = path.rfind('/');
    if (slash > 0) {
      // Scenario files may sit anywhere, also where the shell user could not write.
      std::string dir;
      // Creates the missing parents from the top: for "/vendor/etc/a" first "/vendor", then
      // "/vendor/etc". Directories already present keep their mode.
      for (std::size_t i = 1; i <= slash; ++i) {
        if (i == slash || path[i] == '/') {
          dir = path.substr(0, i);
          if (!s.files.count(dir)) s.files[dir] = FileEntry{{}, 0755, true, 0};
        }
      }
    }
    s.files[path] = FileEntry{f.content, f.mode, false, 0};
  }

  s.clock_set = spec.clock;
  s.refuse_date = spec.refuse_date;
  s.tether = TetherScreen(spec.tether_ssid, spec.tether_password);
  return s;
}

}  // namespace devicesim

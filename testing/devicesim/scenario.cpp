/*
 * Turns JSON into a Scenario, or into one message that names the place of the fault.
 * load_scenario_file() passes a file's text to parse_scenario(), which parses it and calls
 * scenario_from_json(); from there the read_ functions walk down, putting a Reader over each JSON
 * object with fixed keys. All Readers of one run share a single error string, so a fault deep
 * inside makes the outer finish() fail too. A key that is absent leaves the default of the spec
 * struct in place. finish() has to come after the last field is read, since it rejects the keys
 * nobody asked for.
 */
#include "devicesim/scenario.h"

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace devicesim {
namespace {

using nlohmann::json;

// Scenario files are hand-written: a misspelt key must be an error, not a silent default.
struct Reader {
  // Borrowed, so the JSON value must outlive the Reader.
  const json& object;
  // The path put before each message: with "devices[0]" here, a wrong brand reads
  // "devices[0].brand: expected a string".
  std::string where;
  // Shared with the Readers above and below this one; empty means no error so far.
  std::string* error;
  std::set<std::string> seen{};

  // Also false when an error was recorded earlier, so nothing more is read from this object then.
  bool check_object() {
    if (!object.is_object()) *error = where + ": expected an object";
    return error->empty();
  }

  // Marks the key as known even if it is absent, which is what finish() relies on. Null means
  // absent; a JSON null comes back as a value.
  const json* get(const std::string& key) {
    seen.insert(key);
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }

  void fail(const std::string& key, const std::string& what) {
    // An error already recorded is kept, as later ones may only follow from it.
    if (error->empty()) *error = where + "." + key + ": " + what;
  }

  // Like the other readers, leaves out untouched when the key is absent. A JSON null is an error
  // here, unlike in optional_text().
  void text(const std::string& key, std::string& out) {
    if (const json* v = get(key)) {
      if (v->is_string())
        out = v->get<std::string>();
      else
        fail(key, "expected a string");
    }
  }
  void optional_text(const std::string& key, std::optional<std::string>& out) {
    if (const json* v = get(key)) {
      // Null and absent differ: null clears a default, an absent key keeps it.
      if (v->is_null())
        out.reset();
      else if (v->is_string())
        out = v->get<std::string>();
      else
        fail(key, "expected a string or null");
    }
  }
  void flag(const std::string& key, bool& out) {
    if (const json* v = get(key)) {
      if (v->is_boolean())
        out = v->get<bool>();
      else
        fail(key, "expected true or false");
    }
  }
  template <typename Int>
  void integer(const std::string& key, Int& out) {
    if (const json* v = get(key)) {
      // Goes by how the number is written: 3 is accepted, 3.0 is a floating-point value and is
      // refused.
      if (v->is_number_integer())
        out = v->get<Int>();
      else
        fail(key, "expected an integer");
    }
  }
  void texts(const std::string& key, std::vector<std::string>& out) {
    if (const json* v = get(key)) {
      if (!v->is_array()) return fail(key, "expected a list of strings");
      // A given list replaces the defaults instead of adding to them, so [] empties them.
      out.clear();
      for (const json& item : *v) {
        if (!item.is_string()) return fail(key, "expected a list of strings");
        out.push_back(item.get<std::string>());
      }
    }
  }
  void texts(const std::string& key, std::set<std::string>& out) {
    // Starts from the present values so that an absent key keeps them. Duplicates in the JSON
    // collapse into one entry.
    std::vector<std::string> list(out.begin(), out.end());
    texts(key, list);
    out = std::set<std::string>(list.begin(), list.end());
  }
  void optional_texts(const std::string& key, std::optional<std::vector<std::string>>& out) {
    // Tells an absent key from an empty list: absent leaves the optional as it was, while [] sets
    // it to a list with no entries.
    if (object.contains(key)) {
      std::vector<std::string> list;
      texts(key, list);
      out = std::move(list);
    }
  }
  void text_map(const std::string& key, std::map<std::string, std::string>& out) {
    if (const json* v = get(key)) {
      if (!v->is_object()) return fail(key, "expected an object of strings");
      for (const auto& [k, item] : v->items()) {
        if (!item.is_string()) return fail(key + "." + k, "expected a string");
        // Merges into the map, unlike texts(): a given key overrides its default and the other
        // defaults stay.
        out[k] = item.get<std::string>();
      }
    }
  }
  // Reports the first key that no reader asked for.
  bool finish() {
    // An earlier error takes precedence over an unknown key.
    if (!error->empty()) return false;
    for (const auto& [k, v] : object.items()) {
      if (!seen.contains(k)) {
        *error = where + "." + k + ": unknown key";
        return false;
      }
    }
    return true;
  }
};

// Accepts a mode as a number or as octal text. A number counts as it stands, so 420 and "0644"
// mean the same. On failure it sets the error and returns 0, which callers must not take for a
// mode.
std::uint32_t parse_mode(const json& v, std::string* error, const std::string& where) {
  if (v.is_number_unsigned()) return v.get<std::uint32_t>();
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    std::uint32_t mode = 0;
    // Six digits leave room for a full mode with its file type and cannot overflow 32 bits.
    bool ok = !s.empty() && s.size() <= 6;
    for (char c : s) {
      if (c < '0' || c > '7')
        ok = false;
      else
        mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
    }
    // Keeps the permission bits only: "100644" becomes 0644.
    if (ok) return mode & 07777;
  }
  *error = where + ".mode: expected an octal text such as \"0644\"";
  return 0;
}

bool read_package(const json& j, const std::string& where, PackageSpec& p, std::string* error) {
  Reader r{j, where, error};
  if (!r.check_object()) return false;
  r.text("name", p.name);
  r.text("version_name", p.version_name);
  r.integer("version_code", p.version_code);
  r.optional_text("factory_version_name", p.factory_version_name);
  r.flag("system", p.system);
  r.flag("test_only", p.test_only);
  r.optional_texts("activities", p.activities);
  r.optional_texts("receivers", p.receivers);
  r.optional_texts("requested_permissions", p.requested_permissions);
  r.text("uses_library", p.uses_library);
  r.texts("granted_permissions", p.granted_permissions);
  // The name is the one field without a usable default; whatever else is left out keeps its
  // default.
  if (error->empty() && p.name.empty()) r.fail("name", "required");
  return r.finish();
}

bool read_device(const json& j, const std::string& where, DeviceSpec& d, std::string* error) {
  Reader r{j, where, error};
  if (!r.check_object()) return false;
  r.text("serial", d.serial);
  r.text("state", d.state);
  r.text("features", d.features);
  r.text("brand", d.brand);
  r.text("model", d.model);
  r.text("android", d.android);
  r.text_map("properties", d.properties);
  if (const json* v = r.get("settings")) {
    if (!v->is_object()) {
      r.fail("settings", "expected an object of namespaces");
    } else {
      for (const auto& [ns, values] : v->items()) {
        // Namespaces are free names, so this Reader gets no finish(). It covers the whole settings
        // object so that a message reads like "devices[0].settings.global.volume: expected a
        // string".
        Reader inner{*v, where + ".settings", error};
        inner.seen.insert(ns);
        inner.text_map(ns, d.settings[ns]);
      }
    }
  }
  if (const json* v = r.get("packages")) {
    if (!v->is_array())
      r.fail("packages", "expected a list");
    else
      for (std::size_t i = 0; i < v->size() && error->empty(); ++i) {
        PackageSpec p;
        if (read_package((*v)[i], where + ".packages[" + std::to_string(i) + "]", p, error))
          d.packages.push_back(std::move(p));
      }
  }
  r.optional_text("device_owner", d.device_owner);
  if (const json* v = r.get("admins")) {
    if (!v->is_array())
      r.fail("admins", "expected a list");
    else
      for (std::size_t i = 0; i < v->size() && error->empty(); ++i) {
        Reader a{(*v)[i], where + ".admins[" + std::to_string(i) + "]", error};
        AdminSpec admin;
        // Leaves only the loop; the recorded error makes the finish() at the end return false.
        if (!a.check_object()) break;
        a.text("component", admin.component);
        a.flag("test_only", admin.test_only);
        if (a.finish()) d.admins.push_back(admin);
      }
  }
  if (const json* v = r.get("owner_wording")) {
    // A value that is not a string simply compares unequal and ends in the error branch.
    if (*v == "classic")
      d.owner_wording = OwnerWording::Classic;
    else if (*v == "newer")
      d.owner_wording = OwnerWording::Newer;
    else
      r.fail("owner_wording", "expected \"classic\" or \"newer\"");
  }
  r.integer("accounts", d.accounts);
  r.integer("users", d.users);
  r.texts("unknown_permissions", d.unknown_permissions);
  r.texts("unchangeable_permissions", d.unchangeable_permissions);
  if (const json* v = r.get("files")) {
    if (!v->is_array())
      r.fail("files", "expected a list");
    else
      for (std::size_t i = 0; i < v->size() && error->empty(); ++i) {
        const std::string at = where + ".files[" + std::to_string(i) + "]";
        Reader f{(*v)[i], at, error};
        FileSpec file;
        if (!f.check_object()) break;
        f.text("path", file.path);
        f.text("content", file.content);
        // The error is recorded under the entry's own path, so the finish() below fails and the
        // file is not added.
        if (const json* m = f.get("mode")) file.mode = parse_mode(*m, error, at);
        if (f.finish()) d.files.push_back(file);
      }
  }
  if (const json* v = r.get("clock")) {
    if (v->is_number_integer())
      d.clock = v->get<std::int64_t>();
    else if (!v->is_null())
      r.fail("clock", "expected seconds since 1970 or null");
  }
  r.flag("refuse_date", d.refuse_date);
  r.texts("refused_properties", d.refused_properties);
  if (const json* v = r.get("link")) {
    Reader l{*v, where + ".link", error};
    if (l.check_object()) {
      // Begins with the defaults of LinkSpec, so an object with a single key is enough. Zero is
      // tested after reading, which also covers a default that was not overridden.
      LinkSpec link;
      l.text("bus", link.bus);
      l.integer("bytes_per_second", link.bytes_per_second);
      l.integer("install_ms_per_mib", link.install_ms_per_mib);
      if (link.bytes_per_second == 0) l.fail("bytes_per_second", "expected more than 0");
      d.link = link;
      // The result can be ignored, since the error is shared and the final finish() sees it.
      l.finish();
    }
  }
  if (const json* v = r.get("tether")) {
    Reader t{*v, where + ".tether", error};
    if (t.check_object()) {
      t.text("ssid", d.tether_ssid);
      t.text("password", d.tether_password);
      t.finish();
    }
  }
  return r.finish();
}

// The four rule lists follow one pattern: each entry gets its own Reader and starts from the
// rule's defaults, and it is added only if finish() finds neither a wrong type nor an unknown key.
// A message names the entry, as in "faults.fail[0].times: expected an integer".
bool read_faults(const json& j, Faults& f, std::string* error) {
  Reader r{j, "faults", error};
  if (!r.check_object()) return false;
  if (const json* v = r.get("fail")) {
    if (!v->is_array())
      r.fail("fail", "expected a list");
    else
      for (std::size_t i = 0; i < v->size() && error->empty(); ++i) {
        Reader x{(*v)[i], "faults.fail[" + std::to_string(i) + "]", error};
        FailRule rule;
        if (!x.check_object()) break;
        x.text("request", rule.request);
        x.text("message", rule.message);
        x.integer("times", rule.times);
        if (x.finish()) f.fail.push_back(rule);
      }
  }
  if (const json* v = r.get("drop")) {
    if (!v->is_array())
      r.fail("drop", "expected a list");
    else
      for (std::size_t i = 0; i < v->size() && error->empty(); ++i) {
        Reader x{(*v)[i], "faults.drop[" + std::to_string(i) + "]", error};
        DropRule rule;
        if (!x.check_object()) break;
        x.text("request", rule.request);
        x.integer("after_bytes", rule.after_bytes);
        x.integer("times", rule.times);
        if (x.finish()) f.drop.push_back(rule);
      }
  }
  if (const json* v = r.get("unplug")) {
    // Type faults are recorded rather than returned, so reading runs on to the last line, where
    // finish() turns them into false.
    if (!v->is_array())
      r.fail("unplug", "expected a list");
    else
      for (std::size_t i = 0; i < v->size() && error->empty(); ++i) {
        Reader x{(*v)[i], "faults.unplug[" + std::to_string(i) + "]", error};
        UnplugRule rule;
        if (!x.check_object()) break;
        x.text("service", rule.service);
        x.integer("after_bytes", rule.after_bytes);
        x.integer("times", rule.times);
        if (x.finish()) f.unplug.push_back(rule);
      }
  }
  if (const json* v = r.get("noise")) {
    if (!v->is_array())
      r.fail("noise", "expected a list");
    else
      for (std::size_t i = 0; i < v->size() && error->empty(); ++i) {
        Reader x{(*v)[i], "faults.noise[" + std::to_string(i) + "]", error};
        NoiseRule rule;
        if (!x.check_object()) break;
        x.text("command", rule.command);
        x.text("text", rule.text);
        x.integer("repeat", rule.repeat);
        x.text("tail", rule.tail);
        x.integer("stream", rule.stream);
        if (x.finish()) f.noise.push_back(rule);
      }
  }
  r.integer("split_replies", f.split_replies);
  r.flag("bad_shell_channel", f.bad_shell_channel);
  r.optional_text("sync_fail", f.sync_fail);
  r.optional_text("install_reply", f.install_reply);
  return r.finish();
}

}  // namespace

// Accepts two forms: an object with "devices", and a single device written at the top level with
// "faults" beside its own keys. The presence of "devices" alone decides.
tl::expected<Scenario, std::string> scenario_from_json(const json& j) {
  std::string error;
  Scenario scenario;
  if (!j.is_object()) return tl::unexpected(std::string("scenario: expected an object"));
  if (j.contains("devices")) {
    Reader r{j, "scenario", &error};
    const json* list = r.get("devices");
    if (!list->is_array()) return tl::unexpected(std::string("scenario.devices: expected a list"));
    // Drops what a new Scenario holds by default, so an empty list gives a scenario without
    // devices.
    scenario.devices.clear();
    for (std::size_t i = 0; i < list->size(); ++i) {
      DeviceSpec d;
      if (!read_device((*list)[i], "devices[" + std::to_string(i) + "]", d, &error))
        return tl::unexpected(error);
      scenario.devices.push_back(std::move(d));
    }
    // Asking for "faults" also marks it as known, so this must come before finish(), which refuses
    // every top-level key but these two.
    if (const json* f = r.get("faults"); f && !read_faults(*f, scenario.faults, &error))
      return tl::unexpected(error);
    if (!r.finish()) return tl::unexpected(error);
    return scenario;
  }
  // A single device may be written at the top level.
  json device = j;
  // Taken out of a copy, because read_device() does not know this key and would reject it.
  device.erase("faults");
  // Fills the device that a new Scenario already holds; front() needs that default entry to exist.
  if (!read_device(device, "scenario", scenario.devices.front(), &error))
    return tl::unexpected(error);
  // Read from the untouched j, as the copy has lost the key.
  if (j.contains("faults") && !read_faults(j.at("faults"), scenario.faults, &error))
    return tl::unexpected(error);
  return scenario;
}

tl::expected<Scenario, std::string> parse_scenario(const std::string& json_text) {
  // With exceptions off, bad text gives a discarded value, which is tested next. Comments are
  // allowed, as these files are written by hand.
  json j = json::parse(json_text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
  if (j.is_discarded()) return tl::unexpected(std::string("scenario: not valid JSON"));
  return scenario_from_json(j);
}

tl::expected<Scenario, std::string> load_scenario_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected("cannot read scenario file " + path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto scenario = parse_scenario(buffer.str());
  // Puts the path in front, as the inner message only knows the place within the JSON.
  if (!scenario) return tl::unexpected(path + ": " + scenario.error());
  return scenario;
}

}  // namespace devicesim

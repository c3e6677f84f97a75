// The state of one simulated device: plain data, guarded by DeviceModel.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devicesim/scenario.h"
#include "devicesim/tether_screen.h"

namespace devicesim {

// A package on the device: as described, and whether it is installed for user 0 (false after
// "pm uninstall --user 0").
struct Package : PackageSpec {
  bool installed = true;
  // The certificate (DER) its APK's v3 or v2 block names; nullopt for a package that came with
  // the device or an APK without such a block. An update must name the same one.
  std::optional<std::string> signer = {};
};

// A component with its class written in full ("pkg", "pkg.Cls").
struct Component {
  std::string package;
  std::string cls;
  bool operator==(const Component&) const = default;
  std::string flat() const { return package + "/" + cls; }              // pkg/pkg.Cls
  std::string info() const { return "ComponentInfo{" + flat() + "}"; }  // toString()
  std::string short_flat() const;                                       // pkg/.Cls
};

// Parses "pkg/.Cls" or "pkg/pkg.Cls" as Android's unflattenFromString does; nullopt without "/".
std::optional<Component> parse_component(const std::string& text);

struct Admin {
  Component component;
  bool test_only = false;
};

struct FileEntry {
  std::string bytes;
  std::uint32_t mode = 0644;
  bool directory = false;
  std::uint32_t mtime = 0;
  // Bytes past `bytes` that were received but not kept: a large pushed ZIP archive keeps only
  // its head (where the simulated package descriptor is), so many displays fit in memory.
  std::uint64_t dropped_bytes = 0;
  // When bytes were dropped: the archive's last bytes, where its signing block and central
  // directory are.
  std::string tail = {};

  std::uint64_t size() const { return bytes.size() + dropped_bytes; }
};

// One input event, in the order the device received them.
struct InputEvent {
  enum class Kind { Key, Text };
  Kind kind;
  int code = 0;      // for Key
  std::string text;  // for Text, as typed (after %s became blanks)
  bool operator==(const InputEvent&) const = default;
};

struct DeviceState {
  // Package bytes installed so far; the link model charges install time by them.
  std::uint64_t installed_bytes = 0;
  std::map<std::string, std::string> properties;
  std::set<std::string> refused_properties;
  std::map<std::string, std::map<std::string, std::string>> settings;
  std::map<std::string, Package> packages;
  std::optional<Component> device_owner;
  std::vector<Admin> admins;
  OwnerWording owner_wording = OwnerWording::Classic;
  int accounts = 0;
  int users = 1;
  std::set<std::string> unknown_permissions;
  std::set<std::string> unchangeable_permissions;
  std::map<std::string, FileEntry> files;  // absolute, normalised paths
  std::optional<std::int64_t> clock_set;   // the last value "date @N" set
  bool refuse_date = false;
  std::vector<InputEvent> input;
  TetherScreen tether{"", ""};
  std::vector<std::vector<std::string>> commands;  // argv of every command the shell ran
  std::vector<std::string> started_activities;     // as given to "am start -n"
  std::vector<std::string> stopped_packages;       // as given to "am force-stop"

  // The major Android release ("11" -> 11); 0 when the property is not a number.
  int android_major() const;
  // The property's value, or "" when unset.
  std::string property(const std::string& name) const;
  // Whether the package is installed for user 0.
  bool has_package(const std::string& name) const;
  // Whether the shell user may create or write a file at this normalised path.
  static bool writable(const std::string& path);
  // Creates the folder and its parents; false with a reason when a file is in the way.
  bool make_dirs(const std::string& path, std::string* reason);
};

// Builds the initial state of a device from its description.
DeviceState make_state(const DeviceSpec& spec);

// Joins relative paths onto "/" and removes ".", ".." and repeated slashes.
std::string normalise_path(const std::string& path);

}  // namespace devicesim

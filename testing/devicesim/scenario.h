// The description of a simulated display and of the faults its ADB front end injects: what a
// scenario file or the command line sets up before the simulator starts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

namespace devicesim {

// One installed package as the package manager knows it (the device adds its install state:
// Package in device_state.h).
struct PackageSpec {
  std::string name;
  std::string version_name;
  std::int64_t version_code = 0;
  // Set for a system package that was updated: its factory copy's version, dumped second.
  std::optional<std::string> factory_version_name;
  bool system = false;
  bool test_only = false;
  // Activity and receiver classes in full ("pkg.Cls"); nullopt accepts any class.
  std::optional<std::vector<std::string>> activities;
  std::optional<std::vector<std::string>> receivers;
  // Permissions the package requests; nullopt requests every permission.
  std::optional<std::vector<std::string>> requested_permissions;
  // A static shared library that must be installed before this package installs.
  std::string uses_library;
  std::set<std::string> granted_permissions;
};

// A device admin ("pkg/pkg.Cls"), test-only as a package built with android:testOnly is.
struct AdminSpec {
  std::string component;
  bool test_only = false;
};

// A file on the device, with its content and permission bits.
struct FileSpec {
  std::string path;
  std::string content;
  std::uint32_t mode = 0644;
};

// Which text the device policy service uses when an owner is already set.
enum class OwnerWording { Classic, Newer };

// The cable to the host (link.h): pushes and streamed installs pass at `bytes_per_second`,
// shared with every display of the same process that names the same `bus`; each MiB of a
// package then takes `install_ms_per_mib` to install on the display.
struct LinkSpec {
  std::string bus;                              // empty: a cable of its own
  std::uint64_t bytes_per_second = 35'000'000;  // USB 2.0 high speed in practice
  std::uint32_t install_ms_per_mib = 0;
};

// One simulated device: identity, the ADB state word and everything its tools act on.
struct DeviceSpec {
  std::string serial = "VLM4330A0001";
  std::string state = "device";  // "device", "unauthorized", "offline", ...
  std::string features = "shell_v2,cmd,stat_v2";
  std::string brand = "rockchip";
  std::string model = "BDL4330QL/00";
  std::string android = "11";
  std::map<std::string, std::string> properties;                       // beyond the four above
  std::map<std::string, std::map<std::string, std::string>> settings;  // namespace -> key -> value
  std::vector<PackageSpec> packages;
  std::optional<std::string> device_owner;  // "pkg/.Cls" or "pkg/pkg.Cls"
  std::vector<AdminSpec> admins;
  OwnerWording owner_wording = OwnerWording::Classic;
  int accounts = 0;
  int users = 1;
  std::vector<std::string> unknown_permissions;       // platform permissions this device lacks
  std::vector<std::string> unchangeable_permissions;  // extra install-time permissions
  std::vector<FileSpec> files;
  std::optional<std::int64_t> clock;  // seconds since 1970; nullopt follows the host clock
  bool refuse_date = false;
  std::vector<std::string> refused_properties;
  std::string tether_ssid = "AndroidAP_5F2A";
  std::string tether_password = "q8v2m4k9x1";
  std::optional<LinkSpec> link;  // nullopt: bytes pass and packages install at once
};

// A host request the front end refuses with FAIL and the given message.
struct FailRule {
  std::string request;  // matches every request that starts with this text
  std::string message = "closed";
  int times = 0;  // 0: every time; else only the first N matches
};

// A connection the front end drops after writing N bytes of its answer to a matching request.
struct DropRule {
  std::string request;
  std::size_t after_bytes = 0;
  int times = 0;
};

// The display pulled out while it serves a matching device service, behind a real ADB server
// (front end 2): its transport connection closes once the stream's answer has reached
// `after_bytes` bytes (0: as soon as the service is accepted).
struct UnplugRule {
  std::string service;  // matches every device service request that contains this text
  std::size_t after_bytes = 0;
  int times = 0;
};

// A hostile display's noise: `text` `repeat` times and then `tail`, written on `stream` (1
// standard output, 2 standard error) before the own output of every shell or exec command whose
// line starts with `command` (streamed installs excluded: see install_reply).
struct NoiseRule {
  std::string command;
  std::string text;
  std::size_t repeat = 1;
  std::string tail;
  int stream = 1;
};

// Faults of the ADB front ends.
struct Faults {
  std::vector<FailRule> fail;
  std::vector<DropRule> drop;
  std::vector<UnplugRule> unplug;
  bool bad_shell_channel = false;            // a version-2 shell sends a packet with id 7
  std::optional<std::string> sync_fail;      // every sync SEND ends with FAIL and this message
  std::optional<std::string> install_reply;  // the streamed install answers exactly this
  std::vector<NoiseRule> noise;
  // Above 0: the answers of device services (shell, exec) leave in pieces of this many bytes,
  // the first 16 pieces of a connection a moment apart, so that a reader sees them apart.
  std::size_t split_replies = 0;
};

// Everything a simulator starts from.
struct Scenario {
  std::vector<DeviceSpec> devices{DeviceSpec{}};
  Faults faults;
};

// Reads a scenario from JSON text (format in the README); fails with a message naming the key.
tl::expected<Scenario, std::string> parse_scenario(const std::string& json_text);
// Reads a scenario from an already parsed JSON value; same failures.
tl::expected<Scenario, std::string> scenario_from_json(const nlohmann::json& json);
// Reads a scenario file; fails when it cannot be read or parsed.
tl::expected<Scenario, std::string> load_scenario_file(const std::string& path);

}  // namespace devicesim

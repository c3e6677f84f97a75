// dpm (cmd device_policy) and dumpsys.
#include "devicesim/tools.h"

namespace devicesim {
namespace {

// Simulates the device owner commands of dpm and the dumpsys reports that show their effect.
// tool_dpm finds the verb and passes the index after it to set_device_owner or
// remove_active_admin, which check the component against the installed packages or the active
// admins and then change DeviceState. tool_dumpsys prints the owner and the admins from that same
// state, and sends a package dump on to tool_pm.
constexpr const char* kDpmUsage =
    "usage: dpm [subcommand] [options]\n"
    "usage: dpm set-active-admin [ --user <USER_ID> | current ] <COMPONENT>\n"
    "usage: dpm set-device-owner [ --user <USER_ID> | current *EXPERIMENTAL* ] [ --name <NAME> ] "
    "<COMPONENT>\n"
    "usage: dpm set-profile-owner [ --user <USER_ID> | current ] [ --name <NAME> ] <COMPONENT>\n"
    "usage: dpm remove-active-admin [ --user <USER_ID> | current ] [ --name <NAME> ] "
    "<COMPONENT>\n";

// Android 11's dpm lets exceptions escape as a stack trace; from 12 the shell command prints
// them after a header. Both on standard error.
int refuse(ToolContext& ctx, const std::string& command, const std::string& exception) {
  if (ctx.major() >= 12) {
    ctx.err("Exception occurred while executing '" + command + "':\n");
    ctx.err(java_exception(exception,
                           "com.android.server.devicepolicy."
                           "DevicePolicyManagerServiceShellCommand.onCommand"));
  } else {
    ctx.err(java_exception(exception, "com.android.commands.dpm.Dpm.onRun"));
  }
  return 255;
}

// Without a receiver list any class of an installed package is accepted; an empty list accepts
// none. set_device_owner relies on the package being present once this returns true.
bool known_admin(const DeviceState& state, const Component& c) {
  auto it = state.packages.find(c.package);
  if (it == state.packages.end() || !it->second.installed) return false;
  const auto& receivers = it->second.receivers;
  if (!receivers) return true;
  for (const auto& cls : *receivers)
    if (cls == c.cls) return true;
  return false;
}

// The component argument after "--user N" and "--name NAME"; nullopt when missing or malformed.
std::optional<Component> component_argument(const std::vector<std::string>& args,
                                            std::size_t from) {
  for (std::size_t i = from; i < args.size(); ++i) {
    if (args[i] == "--user" || args[i] == "--name") {
      ++i;
      continue;
    }
    // The first word that is not one of these options decides: if it does not parse, later words
    // are not tried.
    return parse_component(args[i]);
  }
  return std::nullopt;
}

int set_device_owner(ToolContext& ctx, std::size_t from) {
  const auto component = component_argument(ctx.args, from);
  DeviceState& s = ctx.state;
  if (!component) {
    if (ctx.major() >= 12)
      return refuse(ctx, "set-device-owner",
                    "java.lang.IllegalArgumentException: Missing component");
    // Before Android 12 a bad argument prints the usage and still returns 0, so the status alone
    // does not show that nothing was set.
    ctx.err(std::string(kDpmUsage) + "\nError: Invalid arguments\n");
    return 0;
  }
  if (!known_admin(s, *component)) {
    const std::string message = "Unknown admin: " + component->info();
    if (ctx.major() >= 12)
      return refuse(ctx, "set-device-owner", "java.lang.IllegalArgumentException: " + message);
    ctx.err(std::string(kDpmUsage) + "\nError: " + message + "\n");
    return 0;
  }
  std::string refusal;
  // The first obstacle wins: an existing owner hides a second user, and a second user hides
  // accounts. Setting the same component again is refused as well.
  if (s.device_owner) {
    refusal = s.owner_wording == OwnerWording::Classic
                  ? "Trying to set the device owner, but device owner is already set."
                  : "Trying to set the device owner (" + component->info() +
                        "), but device owner (" + s.device_owner->info() + ") is already set.";
  } else if (s.users > 1) {
    refusal =
        "Not allowed to set the device owner because there are already several users on "
        "the device";
  } else if (s.accounts > 0) {
    refusal =
        "Not allowed to set the device owner because there are already some accounts on "
        "the device";
    if (ctx.major() >= 12) refusal += ".";
  }
  if (!refusal.empty())
    return refuse(ctx, "set-device-owner", "java.lang.IllegalStateException: " + refusal);

  // Nothing above has changed the state, so a refused command leaves owner and admins as they
  // were.
  s.device_owner = *component;
  bool listed = false;
  for (const Admin& a : s.admins) listed = listed || a.component == *component;
  // An admin is listed once, so it is added just when absent. at() finds the package because
  // known_admin has checked it. test_only is copied now, and remove_active_admin later reads this
  // copy, not the package.
  if (!listed) s.admins.push_back(Admin{*component, s.packages.at(component->package).test_only});
  ctx.out("Success: Device owner set to package " + component->info() + "\n");
  ctx.out("Active admin set to component {" + component->flat() + "}\n");
  return 0;
}

int remove_active_admin(ToolContext& ctx, std::size_t from) {
  const auto component = component_argument(ctx.args, from);
  if (!component) {
    ctx.err(std::string(kDpmUsage) + "\nError: Invalid arguments\n");
    return 0;
  }
  DeviceState& s = ctx.state;
  auto it = s.admins.begin();
  while (it != s.admins.end() && !(it->component == *component)) ++it;
  // A component that is not an admin gets the same refusal as one that is not test-only.
  if (it == s.admins.end() || !it->test_only)
    return refuse(ctx, "remove-active-admin",
                  "java.lang.SecurityException: Attempt to remove non-test admin " +
                      component->info() + " 0");
  s.admins.erase(it);
  // The owner has to go with its admin entry, or the dump would name an owner missing from the
  // admins.
  if (s.device_owner && *s.device_owner == *component) s.device_owner.reset();
  ctx.out("Success: Admin removed " + component->info() + "\n");
  return 0;
}

}  // namespace

int tool_dpm(ToolContext& ctx) {
  // For dpm set-device-owner X the verb is at 1 and the component search starts at 2; under cmd
  // device_policy both move up by one.
  const std::size_t verb_at = ctx.args[0] == "cmd" ? 2 : 1;
  if (verb_at >= ctx.args.size()) {
    ctx.err(kDpmUsage);
    return 0;
  }
  const std::string& verb = ctx.args[verb_at];
  if (verb == "set-device-owner") return set_device_owner(ctx, verb_at + 1);
  if (verb == "remove-active-admin") return remove_active_admin(ctx, verb_at + 1);
  ctx.err(std::string(kDpmUsage) + "\nError: unknown command '" + verb + "'\n");
  return 0;
}

int tool_dumpsys(ToolContext& ctx) {
  if (ctx.args.size() < 2) {
    ctx.out("Currently running services:\n  device_policy\n  package\n");
    return 0;
  }
  const std::string& service = ctx.args[1];
  const DeviceState& s = ctx.state;
  if (service == "package" && ctx.args.size() > 2) {
    // Built in the layout of pm dump NAME, so both commands print the same report; the inner
    // output has to be moved back or it would be lost.
    std::vector<std::string> args = {"pm", "dump", ctx.args[2]};
    ToolContext inner{ctx.state, args, ctx.input, {}};
    const int status = tool_pm(inner);
    ctx.output = std::move(inner.output);
    return status;
  }
  if (service != "device_policy") {
    ctx.err("Can't find service: " + service + "\n");
    return 0;
  }
  ctx.out(
      "Current Device Policy Manager state:\n  Immutable state:\n    mHasFeature=true\n"
      "    mIsWatch=false\n    mIsAutomotive=false\n    mHasTelephonyFeature=false\n");
  // Without an owner this block is missing altogether, while the admin heading below is still
  // printed, with provisioningState 0.
  if (s.device_owner) {
    ctx.out("  Device Owner: \n");
    ctx.out("    admin=" + s.device_owner->info() + "\n");
    ctx.out("    name=\n");
    ctx.out("    package=" + s.device_owner->package + "\n");
    ctx.out("    isOrganizationOwnedDevice=true\n");
    ctx.out("    User ID: 0\n");
  }
  ctx.out("\n  Enabled Device Admins (User 0, provisioningState: " +
          std::string(s.device_owner ? "3" : "0") + "):\n");
  for (const Admin& a : s.admins) {
    ctx.out("    " + a.component.short_flat() + ":\n");
    ctx.out("      uid=10123\n");
    ctx.out(std::string("      testOnlyAdmin=") + (a.test_only ? "true" : "false") + "\n");
    ctx.out("      policies:\n        wipe-data\n        reset-password\n");
  }
  ctx.out("\n  Encryption Status: per-user\n");
  return 0;
}

}  // namespace devicesim

#include "installer/maintenance.h"

#include "adbext/shell.h"
#include "installer/sequence.h"
#include "platform/text.h"

namespace velmora::installer {
namespace {

constexpr std::string_view kRunWithout = "), run without --update";

// A version as the device wrote it, escaped for one line of the summary.
std::string shown(const std::optional<std::string>& version, std::string_view absent) {
  if (!version) return std::string(absent);
  const std::string quoted = platform::debug_quote(*version);
  return quoted.substr(1, quoted.size() - 2);
}

// The summary's part for one package, empty when the run did not reach its update.
std::string part(const record::InstallRecord& record, std::string_view update_text,
                 std::string_view name, const record::VersionChange& change) {
  for (const record::RecordedTask& task : record.tasks) {
    if (task.text != update_text) continue;
    if (task.outcome == "skipped") return std::string(name) + " up to date";
    if (task.outcome == "failed") return std::string(name) + " not updated";
    // The version before is unknown when the run could not read it; absent after a done update
    // it can only be unreadable.
    return std::string(name) + " " + shown(change.before, "none") + " \xE2\x86\x92 " +
           shown(change.after, "unknown");
  }
  return {};
}

}  // namespace

std::optional<std::string> not_provisioned_reason(bool app_installed, bool owner_set, bool beta) {
  if (!app_installed)
    return "not provisioned yet (the app is not installed" + std::string(kRunWithout);
  if (!beta && !owner_set)
    return "not provisioned yet (no device owner is set" + std::string(kRunWithout);
  return std::nullopt;
}

Result<std::optional<std::string>> check_provisioned(const adb::DeviceHandle& device,
                                                     std::string_view app_package, bool beta) {
  auto installed = adbext::is_package_installed(device, app_package);
  if (!installed) return fail(std::move(installed.error()));
  bool owner_set = false;
  if (*installed && !beta) {
    auto owner = adbext::get_device_owner(device);
    if (!owner) return fail(std::move(owner.error()));
    owner_set = owner->has_value();
  }
  return not_provisioned_reason(*installed, owner_set, beta);
}

std::string change_summary(const record::InstallRecord& record) {
  std::string summary = part(record, kUpdateAppText, "app", record.app);
  const std::string webview = part(record, kUpdateWebviewText, "webview", record.webview);
  if (!summary.empty() && !webview.empty()) summary += ", ";
  summary += webview;
  return summary.empty() ? "nothing changed" : summary;
}

bool brought_up_to_date(const record::InstallRecord& record) {
  for (const record::RecordedTask& task : record.tasks) {
    if ((task.text == kUpdateAppText || task.text == kUpdateWebviewText) &&
        task.outcome == "done") {
      return true;
    }
  }
  return false;
}

}  // namespace velmora::installer

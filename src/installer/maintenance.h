// Maintenance runs (--update): which displays may have one, and what one changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "adb/device_handle.h"
#include "error/error.h"
#include "record/install_record.h"

namespace velmora::installer {

// The line for a display that a maintenance run leaves alone, or nullopt when it may have one:
// the app installed and, unless `beta` (the beta app is never made the owner), some device owner
// set. Whether that owner is the app is the maintenance run's device-owner task to judge: another
// owner fails that task, it does not make the display unprovisioned.
std::optional<std::string> not_provisioned_reason(bool app_installed, bool owner_set, bool beta);

// Asks the device whether `app_package` is installed and whether a device owner is set (the
// latter only when not `beta`) and judges with not_provisioned_reason. Fails with the queries'
// AdbClient error. Changes nothing on the device.
Result<std::optional<std::string>> check_provisioned(const adb::DeviceHandle& device,
                                                     std::string_view app_package, bool beta);

// What a run changed, from its record, for the summary: "app 2.1.0 → 2.2.0, webview up to date".
// For each of the app and the WebView: "up to date" when its update was skipped, the versions
// before and after ("none" for a package that was not installed, "unknown" for one not read) when
// it was done, "not updated" when it failed, nothing when the run did not reach it; "nothing
// changed" when neither was reached. Versions are the device's text, with control characters
// escaped.
std::string change_summary(const record::InstallRecord& record);

// Whether the run of `record` brought the app or the WebView up to date: one of their updates was
// done, not skipped (already current) nor failed.
bool brought_up_to_date(const record::InstallRecord& record);

}  // namespace velmora::installer

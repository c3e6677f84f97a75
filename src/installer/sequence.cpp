#include "installer/sequence.h"

#include "installer/locale_time.h"
#include "installer/package_tasks.h"
#include "installer/provisioning.h"
#include "installer/tethering_logo.h"
#include "util/tasks.h"

namespace velmora::installer {
namespace {

struct TaskLine {
  term::Emoji prefix;
  std::string_view start, success, failure;
};

// Every prefix falls back to an empty text.
constexpr TaskLine kStopLegacy{
    {"\xF0\x9F\x9B\x91", ""}, "Stopping Papyrix", "Papyrix stopped", "Can't stop Papyrix"};
constexpr TaskLine kCheckWebview{{"\xF0\x9F\x8C\x8D", ""},
                                 "Checking webview version",
                                 "Webview up-to-date",
                                 "Can't check webview version"};
constexpr TaskLine kUpdateWebview{{"\xE2\xAC\x86\xEF\xB8\x8F", ""},
                                  "Updating trichrome",
                                  "Webview updated",
                                  "Can't update webview"};
constexpr TaskLine kDefaultWebview{{"\xF0\x9F\x8C\x90", ""},
                                   "Setting default webview",
                                   "Default webview updated",
                                   "Can't set default webview"};
constexpr TaskLine kLanguage{{"\xF0\x9F\x88\xAF", ""},
                             "Setting language settings",
                             "Language settings updated",
                             "Can't set language settings"};
constexpr TaskLine kTime{{"\xE2\x8F\xB0", ""},
                         "Setting time settings",
                         "Time settings updated",
                         "Can't set time settings"};
constexpr TaskLine kTethering{{"\xF0\x9F\x9B\x9C", ""},
                              "Setting tethering configuration",
                              "Tethering updated",
                              "Can't configure tethering"};
constexpr TaskLine kBootLogo{{"\xE2\xAC\x87\xEF\xB8\x8F", ""},
                             "Configuring boot logo",
                             "Boot logo configured",
                             "Can't configure boot logo"};
constexpr TaskLine kAppSettings{{"\xE2\x9A\x99\xEF\xB8\x8F", ""},
                                "Configuring app settings",
                                "App settings configured",
                                "Can't configure app settings"};
constexpr TaskLine kAppMode{{"\xE2\x9A\x99\xEF\xB8\x8F", ""},
                            "Configuring app mode",
                            "App mode configured",
                            "Can't configure app mode"};
constexpr TaskLine kCheckApp{
    {"\xF0\x9F\x93\xB2", ""}, "Checking app version", "App up-to-date", "Can't check app version"};
// The only prefix with a trailing blank.
constexpr TaskLine kUpdateApp{
    {"\xE2\xAC\x86\xEF\xB8\x8F ", ""}, "Updating app", "App updated", "Can't update app"};
constexpr TaskLine kPermissions{{"\xF0\x9F\xAA\xAA", ""},
                                "Granting permissions",
                                "Permissions granted",
                                "Can't grant permissions"};
constexpr TaskLine kDeviceOwner{{"\xF0\x9F\xAA\xAA", ""},
                                "Setting app as device owner",
                                "App is device owner",
                                "Can't make app device owner"};
constexpr TaskLine kStartApp{{"\xF0\x9F\x9B\x91", ""},
                             "Starting Epaper app",
                             "Epaper app started",
                             "Can't start Epaper app"};

// Runs `work(spinner)` under a new task line built from `line`.
template <class Work>
auto run_task(const TaskLine& line, Work&& work) {
  return util::Task::create(line.prefix)
      .with_start_message(line.start)
      .with_success_message(std::string(line.success))
      .with_failure_message(std::string(line.failure))
      .run(std::forward<Work>(work));
}

}  // namespace

Result<void> run_sequence(const SequenceContext& context, const args::InstallOptions& options,
                          const std::function<Result<bool>()>& is_app_device_owner) {
  auto already_owner = is_app_device_owner();
  if (!already_owner) return fail(std::move(already_owner.error()));
  const adb::DeviceHandle& device = context.device;

  run_task(kStopLegacy, [&](term::SpinnerLine&) { return stop_legacy_app(device); });

  const auto webview = run_task(
      kCheckWebview, [&](term::SpinnerLine& line) { return check_webview_version(device, line); });
  if (webview) {
    const std::string library = fetch_webview_file(device, *webview, WebviewFile::Library);
    const std::string view = fetch_webview_file(device, *webview, WebviewFile::Webview);
    run_task(kUpdateWebview,
             [&](term::SpinnerLine& line) { return update_webview(device, library, view, line); });
    run_task(kDefaultWebview, [&](term::SpinnerLine&) { return set_default_webview(device); });
  }

  run_task(kLanguage, [&](term::SpinnerLine&) { return configure_language(device); });
  run_task(kTime, [&](term::SpinnerLine&) { return configure_time(device); });

  if (options.hotspot) {
    run_task(kTethering,
             [&](term::SpinnerLine&) { return configure_tethering(device, *options.hotspot); });
  }
  if (options.boot_logo) {
    run_task(kBootLogo, [&](term::SpinnerLine&) {
      return configure_boot_logo(device, context.app_package, *options.boot_logo);
    });
  }
  if (options.app_settings) {
    run_task(kAppSettings, [&](term::SpinnerLine&) {
      return configure_app_settings(device, context.app_package, *options.app_settings);
    });
  }
  run_task(kAppMode, [&](term::SpinnerLine&) {
    return configure_app_mode(device, context.app_package, options.mode);
  });

  const auto app_version = run_task(kCheckApp, [&](term::SpinnerLine& line) {
    return check_app_version(device, context.app_folder, context.app_package, line);
  });
  if (app_version) {
    const auto host_file = download_app(context.app_folder, *app_version);
    run_task(kUpdateApp, [&](term::SpinnerLine&) { return update_app(device, host_file); });
  }

  run_task(kPermissions,
           [&](term::SpinnerLine&) { return grant_app_permissions(device, context.app_package); });
  if (!*already_owner && !context.beta) {
    run_task(kDeviceOwner,
             [&](term::SpinnerLine&) { return make_device_owner(device, context.app_package); });
  }
  run_task(kStartApp, [&](term::SpinnerLine&) { return start_app(device, context.app_package); });
  return {};
}

}  // namespace velmora::installer

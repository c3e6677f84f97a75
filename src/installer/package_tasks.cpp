#include "installer/package_tasks.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "adbext/installed_package.h"
#include "adbext/shell.h"
#include "installer/epaper_installer.h"
#include "installer/transfer_gate.h"
#include "packages/cached_file.h"
#include "packages/package_layout.h"
#include "packages/remote_version.h"
#include "packages/stale_files.h"
#include "packages/stale_partials.h"
#include "packages/webrequest.h"
#include "platform/byte_source.h"
#include "platform/file_sink.h"
#include "platform/files.h"
#include "platform/temp_dir.h"
#include "tasks/tasks.h"
#include "term/row_progress.h"
#include "term/style.h"

namespace velmora::installer {
namespace {

// Shown before a kept package file is replaced.
constexpr term::Emoji kDamagedFilePrefix{"\xE2\x99\xBB\xEF\xB8\x8F", ""};

// How long a whole file of a version no longer offered stays after its last use. A run takes a
// file for a display minutes before it pushes it; a run whose manifest answer came just before a
// newer version was published may still be between the two when another run tidies.
constexpr auto kKeepUnusedFilesFor = std::chrono::hours(24);

// The host folder for downloaded packages, rid of the temporary files of interrupted runs. Once
// per process: with several displays, a later call would take a temporary file another display's
// download is writing.
Result<std::filesystem::path> host_download_dir() {
  auto dir = platform::installer_temp_dir();
  if (!dir) return fail(std::move(dir.error()));
  static std::once_flag cleaned;
  std::call_once(cleaned, [&] { platform::FileSink::remove_stale_temporaries(*dir); });
  return *dir;
}

std::string webview_url(std::uint32_t version, WebviewFile file) {
  return packages::package_server_base() + "/" +
         packages::webview_file_path(version, file == WebviewFile::Library);
}

std::string app_url(const std::string& app_folder, const std::string& version) {
  return packages::app_file_path(app_folder, version);
}

// Removes the partial downloads and the whole files of the family's versions no longer offered
// (a whole file only once no run has used it for kKeepUnusedFilesFor), once per process and
// family: at the first manifest answer, so before this process downloads any of their files (a
// later answer may name a newer version while an older one is still being fetched).
void forget_stale_downloads(std::once_flag& once,
                            const std::function<bool(std::string_view)>& in_family,
                            const std::vector<packages::OfferedFile>& offered) {
  std::call_once(once, [&] {
    auto dir = host_download_dir();
    if (!dir) return;
    packages::remove_stale_partials(*dir, in_family, offered);
    std::vector<std::string> names;
    for (const packages::OfferedFile& file : offered) names.push_back(file.name);
    packages::remove_stale_files(*dir, in_family, names, kKeepUnusedFilesFor,
                                 std::filesystem::file_time_type::clock::now());
  });
}

// Marks a host file as used now, so that no run tidies it away before this one has pushed it.
// A file that cannot be marked is used all the same: the mark only delays a removal.
void mark_used(const std::filesystem::path& host_path) {
  (void)platform::set_modified_now(host_path);
}

void forget_stale_webview_downloads(std::uint32_t offered) {
  static std::once_flag once;
  std::vector<packages::OfferedFile> files;
  for (const WebviewFile file : {WebviewFile::Library, WebviewFile::Webview}) {
    files.push_back({webview_file_name(file, offered), webview_url(offered, file)});
  }
  forget_stale_downloads(once, is_webview_file_name, files);
}

void forget_stale_app_downloads(const std::string& app_folder, const std::string& offered) {
  static std::once_flag once;
  // The family is every app host file name, the unversioned one of earlier builds included; the
  // offered version's partial (under either channel's name) stays only while its record names the
  // offered address, so the other channel's partial goes too. The other channel's whole files go
  // as older versions do, once unused for kKeepUnusedFilesFor: a run asks one channel's manifest.
  const auto in_family = [](std::string_view name) {
    return name == kAppFileName || (name.starts_with("velmora-epaper-") && name.ends_with(".apk"));
  };
  forget_stale_downloads(once, in_family,
                         {{app_host_file_name(offered, false), app_url(app_folder, offered)},
                          {app_host_file_name(offered, true), app_url(app_folder, offered)}});
}

// Makes sure the host file holds the package at `url`: a kept file is used again only when it
// passes its check (the server's checksum, or its ZIP structure); otherwise, or when there is
// none, the file is downloaded under `bar`, and a kept file that failed is named on a line of
// its own first.
Result<void> provide_package_file(term::ByteBar& bar, const std::string& url,
                                  const std::filesystem::path& host_path) {
  auto published = packages::fetch_published_sha256(url);
  if (!published) return fail(std::move(published.error()));
  std::error_code ec;
  if (std::filesystem::is_regular_file(host_path, ec)) {
    auto damage = packages::cached_file_damage(host_path, *published);
    if (!damage) return fail(std::move(damage.error()));
    if (!*damage) return {};
    const auto line =
        term::current_progress().spinner_line(std::string(term::emoji_text(kDamagedFilePrefix)));
    line->finish_with_message("Saved file " + platform::path_text(host_path.filename()) + " " +
                              **damage + ", downloading it again");
    std::filesystem::remove(host_path, ec);
  }
  return packages::download_verified(bar, url, host_path, *published);
}

// Pushes a judged file to the device, advancing `bar` by what is sent.
Result<void> push_host_file(const adb::DeviceHandle& device, const JudgedPackage& package,
                            const std::string& device_path, term::ByteBar& bar) {
  auto source = package.open();
  if (!source) return fail(std::move(source.error()));
  bar.set_length(package.size());
  const auto slot = take_transfer_slot(device);
  return adbext::push_file(device, **source, device_path,
                           [&bar](std::uint64_t bytes) { bar.inc(bytes); });
}

}  // namespace

Result<void> stop_legacy_app(const adb::DeviceHandle& device) {
  return adbext::force_stop(device, std::string(kLegacyAppPackage));
}

Result<std::optional<std::uint32_t>> check_webview_version(const adb::DeviceHandle& device,
                                                           PackageSource& packages,
                                                           term::SpinnerLine& line) {
  auto installed = adbext::get_installed_package(device, kWebviewPackage);
  if (installed) {
    line.set_message("Checking remote webview version");
    auto offered = packages.offered_webview_version();
    if (!offered) return fail(std::move(offered.error()));
    forget_stale_webview_downloads(*offered);
    if (installed->major_version < *offered) {
      line.finish_with_message("Outdated webview version (" + installed->version_name +
                               "), Downloading...");
      return *offered;
    }
    return std::nullopt;
  }
  // Any lookup failure means "not installed"; the error is not shown.
  line.set_message("Webview is not installed, checking remote version");
  auto offered = packages.offered_webview_version();
  if (!offered) return fail(std::move(offered.error()));
  forget_stale_webview_downloads(*offered);
  line.finish_with_message("Install webview version: " + std::to_string(*offered));
  return *offered;
}

std::string webview_file_name(WebviewFile file, std::uint32_t version) {
  return (file == WebviewFile::Library ? "trichrome-" : "webview-") + std::to_string(version) +
         ".apk";
}

bool is_webview_file_name(std::string_view name) {
  constexpr std::string_view kEnd = ".apk";
  for (const std::string_view start : {"trichrome-", "webview-"}) {
    if (!name.starts_with(start) || !name.ends_with(kEnd)) continue;
    const std::string_view digits =
        name.substr(start.size(), name.size() - start.size() - kEnd.size());
    // A version is a 32-bit number: at most ten digits.
    return !digits.empty() && digits.size() <= 10 &&
           digits.find_first_not_of("0123456789") == std::string_view::npos;
  }
  return false;
}

Result<JudgedPackage> download_webview_file(PackageSource& packages, std::uint32_t version,
                                            WebviewFile file) {
  auto dir = host_download_dir();
  if (!dir) return fail(std::move(dir.error()));
  const std::filesystem::path host_path = *dir / webview_file_name(file, version);
  const std::string url = webview_url(version, file);
  auto provided = packages.provide_file(url, host_path, [&] {
    return tasks::run_with_bar(tasks::new_byte_bar(1), [&](term::ByteBar& bar) {
      return provide_package_file(bar, url, host_path);
    });
  });
  if (!provided) return fail(std::move(provided.error()));
  mark_used(host_path);
  return provided;
}

Result<std::string> push_package_file(const adb::DeviceHandle& device,
                                      const JudgedPackage& package) {
  const std::string device_path =
      std::string(kDevicePackageFolder) + "/" + platform::path_text(package.path().filename());
  auto pushed = tasks::run_with_bar(tasks::new_byte_bar(1), [&](term::ByteBar& bar) {
    return push_host_file(device, package, device_path, bar);
  });
  if (!pushed) return fail(std::move(pushed.error()));
  return device_path;
}

Result<void> update_webview(const adb::DeviceHandle& device, const std::string& library_path,
                            const std::string& webview_path, term::SpinnerLine& line) {
  line.set_message("Updating library");
  if (auto done = adbext::install_package(device, library_path); !done) return done;
  line.set_message("Updating webview");
  return adbext::install_package(device, webview_path);
}

Result<void> set_default_webview(const adb::DeviceHandle& device) {
  auto installed = adbext::is_package_installed(device, std::string(kStockWebviewPackage));
  if (!installed) return fail(std::move(installed.error()));
  if (!*installed) return {};
  return adbext::run_command_quiet(device,
                                   "pm uninstall --user 0 " + std::string(kStockWebviewPackage));
}

Result<std::optional<std::string>> check_app_version(const adb::DeviceHandle& device,
                                                     PackageSource& packages,
                                                     const std::string& app_folder,
                                                     const std::string& app_package,
                                                     term::SpinnerLine& line) {
  auto installed = adbext::get_installed_package(device, app_package);
  if (installed) {
    line.set_message("Checking remote app version");
    auto offered = packages.offered_app_version(app_folder);
    if (!offered) return fail(std::move(offered.error()));
    forget_stale_app_downloads(app_folder, *offered);
    if (installed->version_name == *offered) return std::nullopt;
    line.finish_with_message("Outdated app version (" + installed->version_name + " < " + *offered +
                             "), Downloading...");
    return std::move(*offered);
  }
  line.set_message("App is not installed, checking remote version");
  auto offered = packages.offered_app_version(app_folder);
  if (!offered) return fail(std::move(offered.error()));
  forget_stale_app_downloads(app_folder, *offered);
  line.finish_with_message("Install remote app version: " + *offered);
  return std::move(*offered);
}

std::string app_host_file_name(std::string_view version, bool beta) {
  std::string name = beta ? "velmora-epaper-beta-" : "velmora-epaper-";
  for (const char c : version) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '+' || c == '-';
    name += kept ? c : '_';
  }
  return name + ".apk";
}

Result<JudgedPackage> download_app(PackageSource& packages, const std::string& app_folder,
                                   const std::string& version, bool beta) {
  auto dir = host_download_dir();
  if (!dir) return fail(std::move(dir.error()));
  const std::filesystem::path host_path = *dir / app_host_file_name(version, beta);
  const std::string url = app_url(app_folder, version);
  auto downloaded = packages.provide_file(url, host_path, [&] {
    return tasks::run_with_bar(tasks::new_byte_bar(1), [&](term::ByteBar& bar) {
      return packages::download_to_file(bar, url, host_path);
    });
  });
  if (!downloaded) return fail(std::move(downloaded.error()));
  mark_used(host_path);
  return downloaded;
}

Result<void> update_app(const adb::DeviceHandle& device, const JudgedPackage& package) {
  auto source = package.open();
  if (!source) return fail(std::move(source.error()));
  const auto slot = take_transfer_slot(device);
  return adbext::install_app(device, **source, package.size(), package.path());
}

std::string app_component(std::string_view app_package) {
  return std::string(app_package) + "/" + std::string(kBaseAppPackage) + ".MainActivity";
}

Result<void> start_app(const adb::DeviceHandle& device, const std::string& app_package) {
  const std::string component = app_component(app_package);
  // The activity manager reports a missing or refused activity only in its output.
  auto output = adbext::run_command(device, "am start -n " + component);
  if (!output) return fail(std::move(output.error()));
  if (output->find("Error:") != std::string::npos) {
    return fail(InstallerError::app_start(component, std::move(*output)));
  }
  return {};
}

}  // namespace velmora::installer

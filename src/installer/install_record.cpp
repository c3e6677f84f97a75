#include "installer/install_record.h"

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/shell_word.h"
#include "platform/text.h"

namespace velmora::installer {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kHidden = "[hidden]";

void replace_all(std::string& text, std::string_view what) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.replace(at, what.size(), kHidden);
    at += kHidden.size();
  }
}

Json version_change(const VersionChange& change) {
  Json json = Json::object();
  json["before"] = change.before ? Json(*change.before) : Json(nullptr);
  json["after"] = change.after ? Json(*change.after) : Json(nullptr);
  return json;
}

Json options_json(const InstallRecord& record) {
  const args::InstallOptions& options = record.options;
  Json json = Json::object();
  // A maintenance run has no options of its own: it keeps what the installation set.
  if (record.update) return Json{{"beta", record.beta}};
  json["mode"] = options.mode == args::InstallMode::Standard ? "standard" : "standalone";
  json["name"] = record.device_name;
  if (options.hotspot) json["hotspot"] = Json{{"ssid", options.hotspot->ssid}};
  if (options.boot_logo) {
    switch (options.boot_logo->kind) {
      case args::BootLogo::Kind::Default:
        json["bootLogo"] = "default";
        break;
      case args::BootLogo::Kind::Minimal:
        json["bootLogo"] = "minimal";
        break;
      case args::BootLogo::Kind::Custom:
        json["bootLogo"] = Json{{"path", options.boot_logo->path}};
        break;
    }
  }
  if (options.app_settings) {
    const args::AppSettings& settings = *options.app_settings;
    json["appSettings"] = Json{{"name", settings.name ? Json(*settings.name) : Json(nullptr)},
                               {"qrOnStart", settings.qr_on_start},
                               {"showWifiInfo", settings.show_wifi_info},
                               {"historyLength", settings.history_length},
                               {"autoShutdown", settings.auto_shutdown}};
  }
  json["beta"] = record.beta;
  return json;
}

Json origin_json(const PackageOrigin& origin) {
  if (origin.kind == PackageOrigin::Kind::Server) {
    return Json{{"source", "server"}, {"address", origin.location}};
  }
  return Json{{"source", "folder"},
              {"path", origin.location},
              {"saved", origin.saved},
              {"server", origin.server}};
}

}  // namespace

std::vector<RecordedTask> recorded_tasks(const SequenceReport& report) {
  std::vector<RecordedTask> tasks;
  for (const auto& task : report.tasks) {
    std::string outcome = "done";
    if (task.outcome == TaskOutcome::Skipped) outcome = "skipped";
    if (task.outcome == TaskOutcome::Failed) outcome = "failed";
    tasks.push_back({task.text, std::move(outcome),
                     static_cast<std::uint64_t>(task.duration.count()),
                     task.error ? std::optional(task.error->diagnostic()) : std::nullopt});
  }
  return tasks;
}

std::string hide_password(std::string text, const std::optional<std::string>& password) {
  if (!password || password->empty()) return text;
  const std::string shell = platform::quote_shell_word(*password);
  for (const std::string& form : {shell, *password}) {
    const std::string quoted = platform::debug_quote(form);
    replace_all(text, std::string_view(quoted).substr(1, quoted.size() - 2));
    replace_all(text, form);
  }
  return text;
}

std::string iso8601_utc(std::uint64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds time{seconds{static_cast<std::int64_t>(unix_seconds)}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string record_line(const InstallRecord& record) {
  std::optional<std::string> password;
  if (record.options.hotspot) password = record.options.hotspot->password;

  Json line = Json::object();
  line["time"] = iso8601_utc(record.unix_seconds);
  line["installer"] = record.installer_version;
  line["host"] = record.host_os;
  line["serial"] = record.device.serial;
  line["address"] = record.address ? Json(*record.address) : Json(nullptr);
  line["vendor"] = record.device.vendor;
  line["model"] = record.device.model;
  line["android"] = record.device.android_version;
  line["unattended"] = record.unattended;
  line["run"] = record.update ? "update" : "install";
  line["options"] = options_json(record);
  line["app"] = version_change(record.app);
  line["app"]["package"] = record.app_package;
  line["webview"] = version_change(record.webview);
  if (record.packages) line["packages"] = origin_json(*record.packages);
  Json tasks = Json::array();
  bool failed = record.error.has_value();
  for (const auto& task : record.tasks) {
    Json entry = {{"text", task.text}, {"outcome", task.outcome}, {"ms", task.duration_ms}};
    if (task.diagnostic) entry["diagnostic"] = hide_password(*task.diagnostic, password);
    failed = failed || task.outcome == "failed";
    tasks.push_back(std::move(entry));
  }
  line["tasks"] = std::move(tasks);
  line["result"] = record.left_alone ? "left alone" : failed ? "failed" : "success";
  if (record.left_alone) line["reason"] = *record.left_alone;
  if (record.error) line["error"] = hide_password(*record.error, password);
  line["exitStatus"] = record.exit_status;
  // Texts read from the device or typed may hold bytes that are not UTF-8; they are replaced
  // rather than failing the record.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<std::string> default_record_path(const RecordEnv& env, bool windows) {
  const auto text = [&](const char* name) -> std::optional<std::string> {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  if (windows) {
    const auto local = text("LOCALAPPDATA");
    if (!local) return std::nullopt;
    return *local + "\\Velmora\\installs.jsonl";
  }
  if (const auto state = text("XDG_STATE_HOME"); state && state->starts_with("/")) {
    return *state + "/velmora/installs.jsonl";
  }
  const auto home = text("HOME");
  if (!home) return std::nullopt;
  return *home + "/.local/state/velmora/installs.jsonl";
}

}  // namespace velmora::installer

#include "record/line_writer.h"

#include <nlohmann/json.hpp>

#include "record/password.h"
#include "record/utc_time.h"

namespace velmora::record {
namespace {

using Json = nlohmann::ordered_json;

// A failure's text can carry a display's whole reply. The report reads lines of up to 1 MiB, so
// the line stays well under that: with every byte escaped six-fold, a run's tasks and error
// together stay under half of it.
constexpr std::size_t kMaxRecordedText = 4096;

// `text` cut at kMaxRecordedText bytes, on a UTF-8 character's boundary, saying what was left out.
std::string bounded(std::string text) {
  if (text.size() <= kMaxRecordedText) return text;
  std::size_t cut = kMaxRecordedText;
  for (int back = 0; back < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) {
    --cut;
  }
  const std::size_t left_out = text.size() - cut;
  text.resize(cut);
  return text + " [" + std::to_string(left_out) + " bytes more]";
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

// An APK's signers with at most kMaxRecordedSigners digests, whatever the package named: those
// left out are added to the count of signers not listed.
Json signers_json(const RecordedSigners& apk) {
  const std::size_t listed = std::min(apk.digests.size(), kMaxRecordedSigners);
  Json json = {
      {"file", apk.file},
      {"sha256", std::vector<std::string>(apk.digests.begin(),
                                          apk.digests.begin() + static_cast<long>(listed))},
      {"pinned", apk.pinned}};
  const std::uint64_t more = apk.more + (apk.digests.size() - listed);
  if (more > 0) json["moreSigners"] = more;
  return json;
}

}  // namespace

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
  for (const auto& task : record.tasks) {
    Json entry = {{"text", task.text}, {"outcome", task.outcome}, {"ms", task.duration_ms}};
    if (task.diagnostic) entry["diagnostic"] = bounded(hide_password(*task.diagnostic, password));
    tasks.push_back(std::move(entry));
  }
  line["tasks"] = std::move(tasks);
  line["result"] = std::string(result_word(record.outcome.kind));
  if (record.outcome.why != DisplayOutcome::Why::None) {
    line["why"] = std::string(why_word(record.outcome.why));
  }
  if (record.reason) line["reason"] = bounded(hide_password(*record.reason, password));
  if (record.error) line["error"] = bounded(hide_password(*record.error, password));
  line["exitStatus"] = record.exit_status;
  if (record.port) line["port"] = *record.port;
  if (record.transport_id) line["transportId"] = *record.transport_id;
  if (record.link) line["link"] = *record.link;
  if (!record.station.empty()) line["station"] = record.station;
  // Absent when the run installed no APK, as "packages" is when it reached none.
  if (!record.signers.empty()) {
    Json signers = Json::array();
    for (const auto& apk : record.signers) signers.push_back(signers_json(apk));
    line["signers"] = std::move(signers);
  }
  if (record.support_log) line["supportLog"] = *record.support_log;
  // Texts read from the device or typed may hold bytes that are not UTF-8; they are replaced
  // rather than failing the record.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace velmora::record

#include "sample_records.h"

#include "record/line_writer.h"

namespace report_samples {

using velmora::record::InstallRecord;
using velmora::record::PackageOrigin;
using velmora::record::RecordedTask;

namespace {

InstallRecord base(std::uint64_t seconds, std::string serial, std::string model) {
  InstallRecord record;
  record.unix_seconds = seconds;
  record.installer_version = "0.1.0";
  record.host_os = "Linux 6.1.0 x86_64";
  record.device = {std::move(serial), "rockchip", std::move(model), "11"};
  record.unattended = true;
  record.app_package = "io.velmora.epaper";
  record.packages =
      PackageOrigin{PackageOrigin::Kind::Server, "https://packages.velmora.io", "", ""};
  return record;
}

std::vector<RecordedTask> all_done() {
  return {{"Stopping Papyrix", "done", 9, std::nullopt},
          {"Updating trichrome", "done", 3670, std::nullopt},
          {"Updating app", "done", 226, std::nullopt},
          {"Starting Epaper app", "done", 1, std::nullopt}};
}

}  // namespace

std::vector<InstallRecord> sample_records() {
  std::vector<InstallRecord> records;

  InstallRecord installed = base(kFirstDay, "VLM4330A0001", "BDL4330QL/00");
  installed.device_name = "Lobby VLM4330A0001";
  installed.app = {std::nullopt, "2.2.0"};
  installed.webview = {"110.0.5481.154", "121.0.6167.178"};
  installed.tasks = all_done();
  records.push_back(installed);

  InstallRecord failed = base(kFirstDay + 60, "VLM4330A0002", "BDL4330QL/00");
  failed.device_name = "Lobby VLM4330A0002";
  failed.app = {std::nullopt, std::nullopt};
  failed.webview = {"110.0.5481.154", "121.0.6167.178"};
  failed.tasks = {{"Stopping Papyrix", "done", 9, std::nullopt},
                  {"Updating app", "failed", 1200,
                   "ADB request failed - Failure [INSTALL_FAILED_INVALID_APK], \"quoted\"\n"
                   "<script>alert(1)</script> ]]> =1+1 \x01\x1b[31m"}};
  failed.exit_status = 1;
  failed.support_log = "/srv/velmora/installs.jsonl.d/VLM4330A0002-2026-12-16T080100Z.log";
  records.push_back(failed);

  InstallRecord unsupported = base(kFirstDay + 120, "SM500X", "=HYPERLINK(\"http://x.example\")");
  unsupported.device.vendor = "samsung";
  unsupported.packages.reset();
  unsupported.error = "This device isn't supported for installation: samsung SM-T500 (v12)";
  unsupported.exit_status = 1;
  records.push_back(unsupported);

  // Text a display may send: every formula starter, a bidi override, invalid UTF-8 (the record
  // writes it as U+FFFD), a noncharacter that XML forbids, markup in attributes.
  InstallRecord hostile = base(kFirstDay + 180, "-2+3,\"@x\"", "<img src=x onerror=alert(1)>");
  hostile.device_name = "@SUM(1)\t\r\nname \xE2\x80\xAE\x66\x64\x70.exe \xff\xfe \xEF\xBF\xBE";
  hostile.device.android_version = "+11\"'<>&";
  hostile.app = {"2.1.0", "2.2.0"};
  hostile.webview = {"121.0.6167.178", "121.0.6167.178"};
  hostile.tasks = all_done();
  records.push_back(hostile);

  InstallRecord left_alone = base(kFirstDay + 240, "VLM4330A0003", "BDL4330QL/00");
  left_alone.update = true;
  left_alone.reason = "not provisioned: the app is not installed; run without --update first";
  left_alone.exit_status = 1;
  records.push_back(left_alone);

  InstallRecord updated = base(kFirstDay + 300, "VLM4330A0001", "BDL4330QL/00");
  updated.update = true;
  updated.app = {"2.1.0", "2.2.0"};
  updated.webview = {"121.0.6167.178", "121.0.6167.178"};
  updated.tasks = {{"Checking webview version", "done", 286, std::nullopt},
                   {"Updating app", "done", 226, std::nullopt}};
  records.push_back(updated);

  InstallRecord next_day = base(kFirstDay + 86400, "VLM4330A0004", "BDL4330QL/00");
  next_day.device_name = "Hall VLM4330A0004";
  next_day.app = {std::nullopt, std::nullopt};
  next_day.tasks = {{"Updating trichrome", "failed", 600000,
                     "the device stopped answering (nothing received for 10 minutes)"}};
  next_day.exit_status = 1;
  records.push_back(next_day);
  // Each line's outcome as the version that wrote such lines first gave it, so the report reads
  // them as it always has (an unsupported display then ended as failed).
  for (InstallRecord& record : records) record.outcome = velmora::record::earlier_outcome(record);
  return records;
}

std::string record_text(const std::vector<InstallRecord>& records) {
  std::string text;
  for (const InstallRecord& record : records) text += velmora::record::record_line(record);
  return text;
}

}  // namespace report_samples

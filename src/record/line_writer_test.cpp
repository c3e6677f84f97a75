#include "record/line_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora::record {
namespace {

InstallRecord standalone_record(const std::string& password) {
  InstallRecord record;
  record.unix_seconds = 1797412345;
  record.installer_version = "0.1.0";
  record.host_os = "Linux 6.1.0 x86_64";
  record.device = {"VLM01", "rockchip", "BDL4330QL", "11"};
  record.device_name = "Desk";
  record.options.mode = args::InstallMode::LocalStandalone;
  record.options.hotspot = args::HotspotCredentials{"desk-net", password};
  record.options.boot_logo = args::BootLogo{args::BootLogo::Kind::Custom, "C:\\logo.jpg"};
  args::AppSettings settings;
  settings.name = "Desk";
  settings.auto_shutdown = 12;
  record.options.app_settings = settings;
  record.unattended = true;
  record.app_package = "io.velmora.epaper";
  record.app = {std::nullopt, "2.2.0"};
  record.webview = {"110.0.5481.154", "121.0.6167.178"};
  return record;
}

TEST(InstallRecord, OneLineWithEveryField) {
  InstallRecord record = standalone_record("it's s3cret");
  record.tasks = {{"Stopping Papyrix", "done", 120, std::nullopt},
                  {"Updating trichrome", "skipped", 0, std::nullopt}};
  const std::string line = record_line(record);
  ASSERT_TRUE(line.ends_with("}\n"));
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const auto json = nlohmann::json::parse(line);
  EXPECT_EQ(json["time"], "2026-12-16T09:12:25Z");
  EXPECT_EQ(json["installer"], "0.1.0");
  EXPECT_EQ(json["host"], "Linux 6.1.0 x86_64");
  EXPECT_EQ(json["serial"], "VLM01");
  EXPECT_EQ(json["vendor"], "rockchip");
  EXPECT_EQ(json["model"], "BDL4330QL");
  EXPECT_EQ(json["android"], "11");
  EXPECT_EQ(json["unattended"], true);
  EXPECT_EQ(json["run"], "install");
  EXPECT_EQ(json["address"], nullptr);
  EXPECT_EQ(json["options"], nlohmann::json::parse(R"({"mode": "standalone", "name": "Desk",
      "hotspot": {"ssid": "desk-net"}, "bootLogo": {"path": "C:\\logo.jpg"},
      "appSettings": {"name": "Desk", "qrOnStart": true, "showWifiInfo": true,
                      "historyLength": 20, "autoShutdown": 12}, "beta": false})"));
  EXPECT_EQ(json["app"],
            nlohmann::json::parse(
                R"({"before": null, "after": "2.2.0", "package": "io.velmora.epaper"})"));
  EXPECT_EQ(json["webview"],
            nlohmann::json::parse(R"({"before": "110.0.5481.154", "after": "121.0.6167.178"})"));
  EXPECT_EQ(json["tasks"], nlohmann::json::parse(R"([
      {"text": "Stopping Papyrix", "outcome": "done", "ms": 120},
      {"text": "Updating trichrome", "outcome": "skipped", "ms": 0}])"));
  EXPECT_EQ(json["result"], "success");
  EXPECT_FALSE(json.contains("error"));
  EXPECT_EQ(json["exitStatus"], 0);
}

// The bytes themselves: readers elsewhere (support's scripts, the report) rely on them.
TEST(InstallRecord, TheLineByteForByte) {
  InstallRecord record = standalone_record("it's s3cret");
  record.tasks = {{"Stopping Papyrix", "done", 120, std::nullopt},
                  {"Updating app", "failed", 2500, "AdbClient(\"it's s3cret\")"}};
  record.packages = {PackageOrigin::Kind::Server, "https://packages.velmora.io", {}, {}};
  record.outcome = {DisplayOutcome::Kind::Failed};
  record.reason = "ADB request failed - it's s3cret";
  record.exit_status = 1;
  EXPECT_EQ(record_line(record),
            R"({"time":"2026-12-16T09:12:25Z","installer":"0.1.0","host":"Linux 6.1.0 x86_64",)"
            R"("serial":"VLM01","address":null,"vendor":"rockchip","model":"BDL4330QL",)"
            R"("android":"11","unattended":true,"run":"install","options":{"mode":"standalone",)"
            R"("name":"Desk","hotspot":{"ssid":"desk-net"},"bootLogo":{"path":"C:\\logo.jpg"},)"
            R"("appSettings":{"name":"Desk","qrOnStart":true,"showWifiInfo":true,)"
            R"("historyLength":20,"autoShutdown":12},"beta":false},"app":{"before":null,)"
            R"("after":"2.2.0","package":"io.velmora.epaper"},"webview":{)"
            R"("before":"110.0.5481.154","after":"121.0.6167.178"},"packages":{"source":"server",)"
            R"("address":"https://packages.velmora.io"},"tasks":[{"text":"Stopping Papyrix",)"
            R"("outcome":"done","ms":120},{"text":"Updating app","outcome":"failed","ms":2500,)"
            R"x("diagnostic":"AdbClient(\"[hidden]\")"}],"result":"failed",)x"
            R"("reason":"ADB request failed - [hidden]","exitStatus":1})"
            "\n");
}

// Which display among several, and where: written last, and left out when not known.
TEST(InstallRecord, NamesThePortTheTransportAndTheStation) {
  InstallRecord record = standalone_record("");
  record.port = "1-1.2";
  record.transport_id = 3;
  record.link = "hub 1-1";
  record.station = "workshop-3";
  const std::string line = record_line(record);
  EXPECT_TRUE(line.ends_with(R"("exitStatus":0,"port":"1-1.2","transportId":3,"link":"hub 1-1",)"
                             R"("station":"workshop-3"})"
                             "\n"))
      << line;
  const auto json = nlohmann::json::parse(record_line(standalone_record("")));
  for (const char* key : {"port", "transportId", "link", "station"}) {
    EXPECT_FALSE(json.contains(key));
  }
}

TEST(InstallRecord, SaysWhereThePackagesCameFrom) {
  InstallRecord record = standalone_record("it's s3cret");
  EXPECT_FALSE(nlohmann::json::parse(record_line(record)).contains("packages"));
  record.packages = {PackageOrigin::Kind::Server, "https://packages.velmora.io", {}, {}};
  EXPECT_EQ(
      nlohmann::json::parse(record_line(record))["packages"],
      nlohmann::json::parse(R"({"source": "server", "address": "https://packages.velmora.io"})"));
  record.packages = {PackageOrigin::Kind::Folder, "E:\\packages", "2026-12-16T19:30:00Z",
                     "https://packages.velmora.io"};
  EXPECT_EQ(nlohmann::json::parse(record_line(record))["packages"],
            nlohmann::json::parse(R"({"source": "folder", "path": "E:\\packages",
                "saved": "2026-12-16T19:30:00Z", "server": "https://packages.velmora.io"})"));
}

TEST(InstallRecord, KeepsEachInstalledApksSigners) {
  InstallRecord record = standalone_record("12345678");
  EXPECT_FALSE(nlohmann::json::parse(record_line(record)).contains("signers"));
  const std::string a(64, 'a'), b(64, 'b');
  record.signers = {{"trichrome-121.apk", {a}, true}, {"velmora-epaper-2.2.0.apk", {a, b}, false}};
  EXPECT_EQ(nlohmann::json::parse(record_line(record))["signers"],
            nlohmann::json::parse(R"([
                {"file": "trichrome-121.apk", "sha256": [")" +
                                  a + R"("], "pinned": true},
                {"file": "velmora-epaper-2.2.0.apk", "sha256": [")" +
                                  a + R"(", ")" + b + R"("], "pinned": false}])"));

  // However many digests a package named, the line keeps kMaxRecordedSigners and counts the
  // rest with those already counted.
  RecordedSigners many{"webview-121.apk", {}, false, 5};
  for (std::size_t i = 0; i <= kMaxRecordedSigners; ++i) many.digests.push_back(a);
  record.signers = {many};
  const auto kept = nlohmann::json::parse(record_line(record))["signers"][0];
  EXPECT_EQ(kept["sha256"].size(), kMaxRecordedSigners);
  EXPECT_EQ(kept["moreSigners"], 6);
}

TEST(InstallRecord, ThePasswordIsNeverWritten) {
  // Plain, shell-quoted and diagnostic-escaped forms, a password with a quote and a backslash.
  const std::string password = "it's \"s3cret\\";
  InstallRecord record = standalone_record(password);
  record.tasks = {{"Setting tethering configuration", "failed", 2500,
                   "AdbClient(RequestFailed(\"input text 'it'\\\\''s \\\"s3cret\\\\' and "
                   "it's \\\"s3cret\\\\\"))"}};
  record.error = "typed: " + password;
  record.outcome = {DisplayOutcome::Kind::Failed};
  record.reason = "ADB request failed - input text '" + password + "'";
  record.exit_status = 1;
  const std::string line = record_line(record);
  EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  const auto json = nlohmann::json::parse(line);
  EXPECT_EQ(json["result"], "failed");
  EXPECT_EQ(json["exitStatus"], 1);
  EXPECT_EQ(json["tasks"][0]["outcome"], "failed");
  EXPECT_EQ(json["tasks"][0]["diagnostic"],
            "AdbClient(RequestFailed(\"input text [hidden] and [hidden]\"))");
  EXPECT_EQ(json["error"], "typed: [hidden]");
  EXPECT_EQ(json["reason"], "ADB request failed - input text '[hidden]'");
}

TEST(InstallRecord, AMaintenanceRunOfANetworkDisplaySaysSo) {
  InstallRecord record = standalone_record("12345678");
  record.update = true;
  record.address = "[fd00::7]:5555";
  record.device.serial = "[fd00::7]:5555";
  const auto json = nlohmann::json::parse(record_line(record));
  EXPECT_EQ(json["run"], "update");
  // Nothing was asked or answered: mode, name, hotspot and the rest stay as they were.
  EXPECT_EQ(json["options"], nlohmann::json::parse(R"({"beta": false})"));
  EXPECT_EQ(json["address"], "[fd00::7]:5555");
  EXPECT_EQ(json["serial"], "[fd00::7]:5555");
  EXPECT_EQ(json["result"], "success");
  EXPECT_FALSE(json.contains("reason"));

  // A display the run did not touch neither failed nor succeeded.
  record.outcome = {DisplayOutcome::Kind::LeftAlone, DisplayOutcome::Why::NotProvisioned};
  record.reason = "not provisioned yet (no device owner is set), run without --update";
  record.exit_status = 1;
  const auto alone = nlohmann::json::parse(record_line(record));
  EXPECT_EQ(alone["result"], "left alone");
  EXPECT_EQ(alone["why"], "not provisioned");
  EXPECT_EQ(alone["reason"], *record.reason);
  EXPECT_TRUE(alone["tasks"].empty());
}

TEST(InstallRecord, TextThatIsNotUtf8IsReplacedNotRefused) {
  InstallRecord record = standalone_record("12345678");
  record.device.model = "BDL\xFF";
  EXPECT_NE(record_line(record).find("BDL\xEF\xBF\xBD"), std::string::npos);
}

TEST(InstallRecord, AHugeFailureTextIsCutSoTheLineStaysReadable) {
  // A display's reply of megabytes of control bytes: each escapes to six characters in the line.
  InstallRecord record = standalone_record("12345678");
  const std::string reply(2 << 20, '\x01');
  for (int task = 0; task < 12; ++task) record.tasks.push_back({"Task", "failed", 1, reply});
  // The cut falls inside a two-byte character: the character goes whole.
  record.error = std::string(4095, 'e') + "\xC3\xA9" + std::string(100, 'f');
  const std::string line = record_line(record);
  EXPECT_LT(line.size(), std::size_t{1} << 19);
  const auto json = nlohmann::json::parse(line);
  const std::string diagnostic = json["tasks"][0]["diagnostic"];
  EXPECT_EQ(diagnostic,
            std::string(4096, '\x01') + " [" + std::to_string((2 << 20) - 4096) + " bytes more]");
  EXPECT_EQ(json["error"], std::string(4095, 'e') + " [102 bytes more]");
}

// The support log's path comes last, and only when a log was written.
TEST(InstallRecord, TheSupportLogIsTheLastMemberWhenThereIsOne) {
  InstallRecord record = standalone_record("12345678");
  record.exit_status = 1;
  EXPECT_TRUE(record_line(record).ends_with(R"("exitStatus":1})"
                                            "\n"));
  record.support_log = "C:\\state\\installs.jsonl.d\\VLM01-2026-12-16T091225Z.log";
  EXPECT_TRUE(record_line(record).ends_with(
      R"("exitStatus":1,"supportLog":"C:\\state\\installs.jsonl.d\\VLM01-2026-12-16T091225Z.log"})"
      "\n"))
      << record_line(record);
}

}  // namespace
}  // namespace velmora::record

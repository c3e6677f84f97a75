#include "record/line_reader.h"

#include <gtest/gtest.h>

#include <climits>

#include "record/line_writer.h"

namespace velmora::record {
namespace {

using FaultKind = LineFault::Kind;

InstallRecord full_installation() {
  InstallRecord record;
  record.unix_seconds = 1797412345;
  record.installer_version = "0.1.0";
  record.host_os = "Linux 6.1.0-18-amd64 x86_64";
  record.device = {"VLM01", "rockchip", "BDL4330QL/00", "11"};
  record.device_name = "Lobby";
  record.options.mode = args::InstallMode::LocalStandalone;
  record.options.hotspot = args::HotspotCredentials{"lobby-net", ""};
  record.options.boot_logo = args::BootLogo{args::BootLogo::Kind::Custom, "C:\\logo.jpg"};
  record.options.app_settings = args::AppSettings{"Lobby", false, true, 255, 0};
  record.beta = true;
  record.unattended = true;
  record.app_package = "io.velmora.epaper.beta";
  record.app = {std::nullopt, "2.2.0"};
  record.webview = {"110.0.5481.154", "121.0.6167.178"};
  record.packages =
      PackageOrigin{PackageOrigin::Kind::Server, "https://packages.velmora.io", {}, {}};
  record.tasks = {{"Stopping Papyrix", "done", 120, std::nullopt},
                  {"Updating trichrome", "skipped", 0, std::nullopt},
                  {"Updating app", "failed", UINT64_MAX, "AdbClient(RequestFailed(\"Failure\"))"}};
  record.exit_status = 1;
  record.support_log = "/var/lib/velmora/installs.jsonl.d/VLM01-2026-12-16T084627Z.log";
  return record;
}

// Every kind of line the writer writes, and texts a display may send.
std::vector<InstallRecord> records_of_every_kind() {
  std::vector<InstallRecord> records;
  records.push_back(full_installation());

  InstallRecord folder = full_installation();
  folder.options = {};
  folder.options.boot_logo = args::BootLogo{args::BootLogo::Kind::Minimal, {}};
  folder.options.app_settings = args::AppSettings{};
  folder.beta = false;
  folder.packages = PackageOrigin{PackageOrigin::Kind::Folder, "E:\\packages",
                                  "2026-12-16T19:30:00Z", "https://packages.velmora.io"};
  folder.tasks.pop_back();
  folder.exit_status = 0;
  folder.support_log.reset();
  // Signers as a run without pins records them; one file signed by two keys, and more it
  // named in a block past Android's limit.
  folder.signers = {
      {"webview-121.apk", {std::string(64, 'a')}, true},
      {"velmora-epaper-2.2.0.apk", {std::string(64, 'b'), std::string(64, 'c')}, false, 7}};
  records.push_back(folder);

  InstallRecord logo = folder;
  logo.options.boot_logo = args::BootLogo{args::BootLogo::Kind::Default, {}};
  logo.options.app_settings.reset();
  logo.device_name.clear();
  records.push_back(logo);

  // A maintenance run's display left alone: its options are never written.
  InstallRecord alone;
  alone.unix_seconds = 1797412345;
  alone.device = {"[fd00::7]:5555", "rockchip", "BDL4330QL", "11"};
  alone.update = true;
  alone.beta = true;
  alone.address = "[fd00::7]:5555";
  alone.app_package = "io.velmora.epaper";
  alone.outcome = {DisplayOutcome::Kind::LeftAlone, DisplayOutcome::Why::NotProvisioned};
  alone.reason = "not provisioned yet (no device owner is set), run without --update";
  alone.exit_status = INT_MIN;
  records.push_back(alone);

  // Every other end, with its reason in words where it has one.
  InstallRecord current = alone;
  current.outcome = {DisplayOutcome::Kind::LeftAlone, DisplayOutcome::Why::AlreadyCurrent};
  current.reason = "already current: app up to date, webview up to date";
  records.push_back(current);
  InstallRecord updated = full_installation();
  updated.outcome = {DisplayOutcome::Kind::Updated};
  records.push_back(updated);
  InstallRecord stopped = full_installation();
  stopped.outcome = {DisplayOutcome::Kind::Stopped};
  stopped.reason = "stopped by Ctrl-C before the next task";
  records.push_back(stopped);
  InstallRecord refused = full_installation();
  refused.outcome = {DisplayOutcome::Kind::Refused};
  refused.reason = "The device name \"a/b\" is refused";
  records.push_back(refused);
  InstallRecord unasked = full_installation();
  unasked.outcome = {DisplayOutcome::Kind::Failed, DisplayOutcome::Why::QuestionNotShown};
  unasked.reason = "not a terminal";
  records.push_back(unasked);

  // A display that could not be identified: little more than its serial.
  InstallRecord early;
  early.device.serial = "127.0.0.1:40411";
  early.error = "The device did not answer";
  early.outcome = {DisplayOutcome::Kind::Failed};
  early.reason = "The device did not answer";
  early.exit_status = INT_MAX;
  records.push_back(early);

  // What a display says of itself: quotes, backslashes, controls, escapes, bidi, emoji, NUL.
  InstallRecord odd = full_installation();
  odd.device = {"VLM\"01\\", "\xF0\x9F\x98\x80 acme", "BDL\x1b[2J\xE2\x80\xAE",
                std::string("11\0\r\n\t\x7f", 7)};
  odd.device_name = "caf\xC3\xA9 \xE2\x80\x8F\xE2\x80\xA8";
  odd.tasks[2].diagnostic = std::string("\x01\x02\x1f line\nbreak \\u0041 \"quoted\"");
  odd.error = "\xE4\xB8\xAD\xE6\x96\x87";
  records.push_back(odd);

  // One of two displays sharing a serial, told apart by its port and transport id.
  InstallRecord placed = full_installation();
  placed.port = "1-1.2";
  placed.transport_id = UINT64_MAX;
  placed.link = "hub 1-1";
  placed.station = "workshop-3 \xE2\x80\xAE";
  records.push_back(placed);
  return records;
}

TEST(LineReader, EveryLineTheWriterWritesReadsBackEqual) {
  InstallRecord read;  // one record for every line, as a report keeps it
  for (const InstallRecord& record : records_of_every_kind()) {
    std::string line = record_line(record);
    line.pop_back();
    const auto fault = parse_record_line(line, read);
    ASSERT_FALSE(fault) << fault->what << "\n" << line;
    EXPECT_EQ(read, record) << line;
    EXPECT_EQ(record_line(read), line + "\n");
  }
}

TEST(LineReader, ThePasswordDoesNotComeBack) {
  InstallRecord record = full_installation();
  record.options.hotspot->password = "it's s3cret";
  record.tasks[2].diagnostic = "input text 'it'\\''s s3cret'";
  const std::string line = record_line(record);
  InstallRecord read;
  ASSERT_FALSE(parse_record_line(line, read));
  EXPECT_EQ(read.options.hotspot, (args::HotspotCredentials{"lobby-net", ""}));
  EXPECT_EQ(read.tasks[2].diagnostic, "input text [hidden]");
  EXPECT_EQ(record_line(read), line);

  // Bytes that were not UTF-8 were written as U+FFFD, and read as such.
  record.device.model = "BDL\xFF";
  ASSERT_FALSE(parse_record_line(record_line(record), read));
  EXPECT_EQ(read.device.model, "BDL\xEF\xBF\xBD");
}

TEST(LineReader, LinesOfEarlierAndLaterVersionsRead) {
  InstallRecord read;
  // The first version's line: no "address", "run", "packages" or "reason".
  ASSERT_FALSE(parse_record_line(
      R"({"time":"2026-01-05T10:00:00Z","installer":"0.0.9","host":"Windows 10.0.19045",)"
      R"("serial":"VLM07","vendor":"rockchip","model":"BDL4330QL","android":"11",)"
      R"("unattended":false,"options":{"mode":"standard","name":"Desk","beta":false},)"
      R"("app":{"before":null,"after":"2.0.0","package":"io.velmora.epaper"},)"
      R"("webview":{"before":null,"after":null},"tasks":[{"text":"Stopping Papyrix",)"
      R"("outcome":"done","ms":12}],"result":"success","exitStatus":0})",
      read));
  EXPECT_EQ(read.device.serial, "VLM07");
  EXPECT_EQ(read.installer_version, "0.0.9");
  EXPECT_FALSE(read.update);
  EXPECT_EQ(read.address, std::nullopt);
  EXPECT_EQ(read.packages, std::nullopt);
  EXPECT_EQ(read.device_name, "Desk");
  EXPECT_EQ(read.app.after, "2.0.0");
  ASSERT_EQ(read.tasks.size(), 1u);
  EXPECT_EQ(read.tasks[0].duration_ms, 12u);

  // Only the time and the serial are needed.
  ASSERT_FALSE(parse_record_line(R"({"serial":"VLM08","time":"2026-01-05T10:00:00Z"})", read));
  InstallRecord bare;
  bare.unix_seconds = 1767607200;
  bare.device.serial = "VLM08";
  EXPECT_EQ(read, bare);

  // A later version's members, at every level, are passed over; null stands for absent.
  const InstallRecord record = full_installation();
  std::string line = record_line(record);
  line.insert(1, R"("bay":"hall-3","usb":"1-2.3","transport":7,"signatures":[{"package":"a",)"
                 R"("sha256":"00ff","pinned":true,"more":[[{}],null,-1.5e3]}],)");
  line.insert(line.find(R"("mode")"), R"("kiosk":{"on":false},)");
  line.insert(line.find(R"("ms":120)"), R"("log":null,)");
  line.insert(line.find(R"("source")"), R"("mirror":["x"],)");
  ASSERT_FALSE(parse_record_line(line, read)) << line;
  EXPECT_EQ(read, record);
  ASSERT_FALSE(
      parse_record_line(R"({"time":"2026-01-05T10:00:00Z","serial":"X","packages":null,"options":)"
                        R"({"hotspot":null,"bootLogo":null,"appSettings":null},"address":null})",
                        read));
  EXPECT_EQ(read.packages, std::nullopt);
  EXPECT_EQ(read.options, args::InstallOptions{});
}

// Lines of earlier versions said "success", "failed" or "left alone", or nothing: they read as
// they always have, from their fields where the word does not say it all.
TEST(LineReader, EveryResultWordOfEveryVersionReadsAsItsOutcome) {
  using Kind = DisplayOutcome::Kind;
  using Why = DisplayOutcome::Why;
  const std::string start = R"({"time":"2026-01-05T10:00:00Z","serial":"X",)";
  const std::string failed_task =
      R"x("tasks":[{"text":"Updating app","outcome":"failed","ms":5,"diagnostic":"Pm(\"x\")"}])x";
  const struct {
    const char* name;
    std::string members;
    DisplayOutcome outcome;
  } cases[] = {
      {"an installation", R"("run":"install","result":"success")", {Kind::Installed}},
      {"an earlier maintenance run's success",
       R"("run":"update","result":"success")",
       {Kind::Updated}},
      {"an earlier unsupported display",
       R"("result":"failed","error":"This device isn't supported")",
       {Kind::Failed}},
      {"an earlier display left alone",
       R"("run":"update","result":"left alone","reason":"r")",
       {Kind::LeftAlone}},
      {"no result, a failed task", failed_task, {Kind::Failed}},
      {"no result, an error", R"("error":"e")", {Kind::Failed}},
      {"no result, a reason", R"("reason":"r")", {Kind::LeftAlone}},
      {"no result at all", R"("run":"update")", {Kind::Updated}},
      {"a later version's word", R"("result":"rolled back","error":"e")", {Kind::Failed}},
      {"not supported",
       R"("result":"left alone","why":"not supported")",
       {Kind::LeftAlone, Why::NotSupported}},
      {"a later version's why", R"("result":"left alone","why":"on fire")", {Kind::LeftAlone}},
      {"updated", R"("run":"install","result":"updated")", {Kind::Updated}},
      {"refused", R"("result":"refused")", {Kind::Refused}},
      {"stopped", R"("result":"stopped")", {Kind::Stopped}},
      {"a question not shown",
       R"("result":"failed","why":"question not shown")",
       {Kind::Failed, Why::QuestionNotShown}},
  };
  InstallRecord read;
  for (const auto& c : cases) {
    const std::string line = start + c.members + "}";
    ASSERT_FALSE(parse_record_line(line, read)) << line;
    EXPECT_EQ(read.outcome, c.outcome) << c.name;
  }
}

TEST(LineReader, ALineThatIsNoRecordSaysWhy) {
  const std::string time = R"({"time":"2026-12-16T09:12:25Z",)";
  std::string whole = record_line(full_installation());
  whole.pop_back();
  const struct {
    std::string line;
    FaultKind kind;
    std::string what;
  } cases[] = {
      {"", FaultKind::Blank, "blank line"},
      {" \t\r", FaultKind::Blank, "blank line"},
      {whole.substr(0, 100), FaultKind::Torn,
       "torn record: it breaks off after 100 bytes, as a write cut short leaves it"},
      {"{", FaultKind::Torn,
       "torn record: it breaks off after 1 bytes, as a write cut short leaves it"},
      {"not json", FaultKind::Foreign, "not a record: unexpected 'o' at column 2"},
      {"\x1b[2J", FaultKind::Foreign, "not a record: unexpected byte 0x1B at column 1"},
      {"[1,2]", FaultKind::Foreign, "not a record: the value is an array, not an object"},
      {"\"time\"", FaultKind::Foreign, "not a record: the value is text, not an object"},
      {R"({"time":"2026-12-16T09:12:25Z"})", FaultKind::Foreign,
       "not a record: it has no \"serial\""},
      {R"({"serial":"X"})", FaultKind::Foreign, "not a record: it has no \"time\""},
      {R"({"time":"yesterday","serial":"X"})", FaultKind::Foreign,
       "not a record: \"time\" is not a time of the form YYYY-MM-DDTHH:MM:SSZ"},
      {time + R"("serial":5})", FaultKind::Foreign,
       "not a record: \"serial\" is a number, not text"},
      {time + R"("serial":"X","tasks":[{"ms":1},{"ms":"5"}]})", FaultKind::Foreign,
       "not a record: \"tasks[1].ms\" is text, not a number"},
      {time + R"("serial":"X","run":"rollback"})", FaultKind::Foreign,
       "not a record: \"run\" is not \"install\" or \"update\""},
      {time + R"("serial":"X","options":{"appSettings":{"historyLength":300}}})",
       FaultKind::Foreign,
       "not a record: \"options.appSettings.historyLength\" is not a whole number from 0 to 255"},
      {time + R"("serial":"X","packages":{"source":"usb"}})", FaultKind::Foreign,
       "not a record: \"packages.source\" is not \"server\" or \"folder\""},
      {time + R"("serial":"X","unattended":"yes"})", FaultKind::Foreign,
       "not a record: \"unattended\" is text, not a boolean"},
      {time + R"("serial":"X"} {})", FaultKind::Foreign,
       "not a record: unexpected '{' at column 46"},
  };
  InstallRecord read;
  for (const auto& c : cases) {
    const auto fault = parse_record_line(c.line, read);
    ASSERT_TRUE(fault) << c.line;
    EXPECT_EQ(fault->kind, c.kind) << c.line;
    EXPECT_EQ(fault->what, c.what) << c.line;
  }
}

// A key written twice (never by the writer, but by hand or by another tool) means what its last
// value says, as general JSON readers take it: an object or list given twice is the second one,
// not the two merged, at every level.
TEST(LineReader, AKeyGivenTwiceMeansItsLastValue) {
  const std::string start = R"({"time":"2026-12-16T09:12:25Z","serial":"X",)";
  struct Case {
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {R"("app":{"before":"1","package":"p"})", R"("app":{"after":"2"})"},
      {R"("webview":{"before":"1"})", R"("webview":{"after":"2"})"},
      {R"("options":{"mode":"standalone","name":"Desk","beta":true,"hotspot":{"ssid":"s"}})",
       R"("options":{"bootLogo":"minimal"})"},
      {R"("options":{"appSettings":{"name":"a","qrOnStart":true}})",
       R"("options":{"appSettings":{"historyLength":3}})"},
      {R"("options":{"hotspot":{"ssid":"s"},"hotspot":{}})", R"("options":{"hotspot":{}})"},
      {R"("options":{"bootLogo":{"path":"a.jpg"}})", R"("options":{"bootLogo":{}})"},
      {R"("packages":{"source":"folder","path":"E:\\p","saved":"s"})",
       R"("packages":{"server":"https://p"})"},
      {R"("tasks":[{"text":"a","outcome":"done","ms":1}])", R"("tasks":[{"text":"b"}])"},
      {R"("tasks":[{"text":"a","ms":1,"text":"b"}])", R"("tasks":[{"ms":1,"text":"b"}])"},
      {R"("signers":[{"file":"a.apk","sha256":["aa"],"pinned":true}])",
       R"("signers":[{"file":"b.apk"}])"},
      {R"("address":"10.0.0.7:5555","error":"e")", R"("address":null,"error":null)"},
  };
  for (const Case& c : cases) {
    const std::string twice = start + c.first + "," + c.last + "}";
    const std::string once = start + c.last + "}";
    InstallRecord read_twice, read_once;
    ASSERT_FALSE(parse_record_line(twice, read_twice)) << twice;
    ASSERT_FALSE(parse_record_line(once, read_once)) << once;
    EXPECT_EQ(read_twice, read_once) << twice;
  }
}

TEST(LineReader, ACarriageReturnBeforeTheLineBreakIsWhiteSpace) {
  const InstallRecord record = full_installation();
  std::string line = record_line(record);
  line.back() = '\r';
  InstallRecord read;
  ASSERT_FALSE(parse_record_line(line, read));
  EXPECT_EQ(read, record);
}

}  // namespace
}  // namespace velmora::record
